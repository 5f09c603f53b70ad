#include "core/log.h"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

#include "core/identity.h"
#include "core/utf8.h"

namespace fetchwell::log {

namespace {

class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", "INFO", "WARN",
                                                  "ERROR", "ERROR", "OFF"};
    const auto name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

// Writes whole lines to one stream under the sink's own lock. A failed write does not stop the
// program: it is reported on standard error and that line is lost for this output only.
class StreamSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  StreamSink(std::FILE* stream, std::string name, bool owned)
      : stream_(stream), name_(std::move(name)), owned_(owned) {}
  ~StreamSink() override {
    if (owned_) std::fclose(stream_);
  }
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), stream_) == line.size() &&
                         std::fflush(stream_) == 0;
    if (!written) {
      const int error = errno;
      std::fprintf(stderr, "failed to write log line to %s: %s: %.*s", name_.c_str(),
                   std::strerror(error), static_cast<int>(line.size()), line.data());
      std::clearerr(stream_);
    }
  }
  void flush_() override { std::fflush(stream_); }

 private:
  std::FILE* stream_;
  std::string name_;
  bool owned_;
};

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  spdlog::level::level_enum level = spdlog::level::info;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// Never destroyed: a thread that outlives main (the detached report-configuration fetch) may
// still log while the process exits.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::shared_ptr<spdlog::logger> make_logger(const Registry& reg, std::string_view target) {
  auto logger =
      std::make_shared<spdlog::logger>(std::string(target), reg.sinks.begin(), reg.sinks.end());
  logger->set_level(reg.level);
  return logger;
}

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Appends `text` with every character that could end a line or steer a terminal escaped: C0
// controls and DEL as \n, \r, \t or \xNN, the C1 controls and the line and paragraph
// separators as \u{…}, and bytes that are not UTF-8 as \xNN.
void append_escaped(std::string& out, std::string_view text, bool in_quotes) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7F) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
      } else {
        if (in_quotes && (byte == '"' || byte == '\\')) out += '\\';
        out += static_cast<char>(byte);
      }
      ++pos;
      continue;
    }
    const std::size_t length = sequence_length(byte);
    const std::string_view sequence = text.substr(pos, length);
    if (length == 0 || sequence.size() < length || !is_valid_utf8(sequence)) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
      ++pos;
      continue;
    }
    const auto second = static_cast<unsigned char>(sequence[1]);
    if (byte == 0xC2 && second < 0xA0) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", second);
    } else if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9") {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", 0x2028 + (sequence[2] == '\xA9'));
    } else {
      out += sequence;
    }
    pos += length;
  }
}

struct ShownPart {
  std::string_view text;
  std::string note;  // how much was cut, or empty
};

// The first kMaxShownBytes of `text`, ending on a character boundary.
ShownPart shown_part(std::string_view text) {
  if (text.size() <= kMaxShownBytes) return {text, ""};
  std::size_t keep = kMaxShownBytes;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++back) {
    --keep;
  }
  return {text.substr(0, keep), "… [" + std::to_string(text.size() - keep) + " more bytes]"};
}

Error io_error(const std::string& what, const std::filesystem::path& path,
               const std::error_code& ec) {
  return fail(what + " " + path.string() + ": " + ec.message());
}

}  // namespace

bool debug_requested(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--debug") return true;
  }
  return false;
}

Result<Setup> default_setup(bool debug, const std::optional<std::filesystem::path>& dir) {
  if (!dir) return fail("app_log_dir is None");
  return Setup{debug, *dir, std::string(kProductName) + ".log", true};
}

Result<void> setup(const Setup& setup) {
  std::error_code ec;
  if (!std::filesystem::exists(setup.dir, ec)) {
    std::filesystem::create_directories(setup.dir, ec);
    if (ec) return io_error("cannot create log folder", setup.dir, ec);
  }
  const auto path = setup.dir / setup.file_name;
  if (std::filesystem::exists(path, ec)) {
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return io_error("cannot read the size of", path, ec);
    if (size > kMaxFileSizeAtStart && !std::filesystem::remove(path, ec)) {
      return io_error("cannot delete", path, ec);
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) {
    return io_error("cannot open", path, std::error_code(errno, std::generic_category()));
  }

  std::vector<spdlog::sink_ptr> sinks;
  if (setup.to_stdout) sinks.push_back(std::make_shared<StreamSink>(stdout, "stdout", false));
  sinks.push_back(std::make_shared<StreamSink>(file, path.string(), true));
  for (auto& sink : sinks) sink->set_formatter(make_line_formatter());

  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sinks = std::move(sinks);
  reg.level = setup.debug ? spdlog::level::debug : spdlog::level::info;
  for (auto& [target, logger] : reg.loggers) logger = make_logger(reg, target);
  return {};
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto found = reg.loggers.find(target);
  if (found != reg.loggers.end()) return found->second;
  auto logger = make_logger(reg, target);
  reg.loggers.emplace(std::string(target), logger);
  return logger;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return formatter;
}

std::string escaped(std::string_view text) {
  const ShownPart shown = shown_part(text);
  std::string out;
  append_escaped(out, shown.text, false);
  return out + shown.note;
}

std::string quoted(std::string_view text) {
  const ShownPart shown = shown_part(text);
  std::string out = "\"";
  append_escaped(out, shown.text, true);
  return out + '"' + shown.note;
}

}  // namespace fetchwell::log
