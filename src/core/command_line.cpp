/*
 * Turns the argument list into options plus at most one error line, and builds the usage, help and
 * version texts. Parsing runs through a Reader made for a single call: its loop hands each
 * argument to take(), which sets a flag or fetches the following argument through value_of(), and
 * both move the same index forward. Problems are recorded by wrong() rather than thrown, and the
 * first one ends the loop. The help text takes the product's name from the embedded branding and
 * its exit statuses from exit_code_table().
 */
#include "core/command_line.h"

#include <fmt/format.h>

#include <charconv>

#include "core/branding.h"
#include "core/failure_kind.h"
#include "core/identity.h"

namespace fetchwell {

namespace {

// One day, 86400 seconds. The limit itself is still accepted, and the error text prints this same
// constant.
constexpr std::chrono::seconds::rep kLongestTimeout = 24 * 60 * 60;

// The match is exact and case-sensitive. `bar` cannot be asked for by name, so it is refused like
// an unknown style.
std::optional<ProgressStyle> progress_style_named(std::string_view name) {
  if (name == "plain") return ProgressStyle::plain;
  if (name == "json") return ProgressStyle::json;
  if (name == "none") return ProgressStyle::none;
  return std::nullopt;
}

// The number must fill the whole text: "90" gives 90, while "90s" stops before the end and gives
// nothing. An empty text or an overflowing number sets `error`; "-5" does parse, the type being
// signed, and is then refused by the lower bound.
std::optional<std::chrono::seconds> whole_seconds(std::string_view text) {
  std::chrono::seconds::rep value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > kLongestTimeout) {
    return std::nullopt;
  }
  return std::chrono::seconds(value);
}

// Reads a command line one argument at a time, keeping the first thing that is wrong.
class Reader {
 public:
  explicit Reader(std::span<const std::string> args) : args_(args) {}

  ParsedCommandLine read() {
    // The index moves past the argument before take() runs, so value_of() finds the option's value
    // at next_.
    for (next_ = 0; next_ < args_.size() && !parsed_.error;) take(args_[next_++]);
    // Checked only after the loop, so --progress may stand before or after --silent.
    if (!parsed_.error && parsed_.options.progress && !parsed_.options.silent) {
      parsed_.error = "--progress needs --silent: the window shows its own progress";
    }
    // A member is not moved implicitly on return, and the move leaves parsed_ spent: read() is
    // good for one call per Reader.
    return std::move(parsed_);
  }

 private:
  void take(const std::string& arg) {
    CommandLine& options = parsed_.options;
    if (arg == "--silent") {
      options.silent = true;
    } else if (arg == "--debug") {
      options.debug = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--feed-url") {
      if (auto value = value_of(arg, "an address", options.feed_url.has_value())) {
        options.feed_url = *value;
      }
    } else if (arg == "--proxy") {
      if (auto value = value_of(arg, "a proxy address or direct", options.proxy.has_value())) {
        options.proxy = *value;
      }
    } else if (arg == "--progress") {
      if (auto value = value_of(arg, "plain, json or none", options.progress.has_value())) {
        options.progress = progress_style_named(*value);
        if (!options.progress) wrong(arg + " takes plain, json or none, not " + quoted(*value));
      }
    } else if (arg == "--network-timeout") {
      // The timeout has a default and is no optional, so its own flag has to remember that the
      // option was seen.
      if (auto value = value_of(arg, "a number of seconds", timeout_given_)) {
        timeout_given_ = true;
        if (auto seconds = whole_seconds(*value)) {
          options.network_timeout = *seconds;
        } else {
          wrong(arg + " takes whole seconds from 1 to " + std::to_string(kLongestTimeout) +
                ", not " + quoted(*value));
        }
      }
    } else if (arg.starts_with("-psn_")) {
      // The process serial number that macOS's launcher may add when the program is opened from
      // the Finder: not ours to refuse.
    } else if (arg.starts_with("-")) {
      wrong("unknown option " + quoted(arg));
    } else {
      wrong("unexpected argument " + quoted(arg));
    }
  }

  // The value after `option`, when there is one and the option was not given before.
  std::optional<std::string> value_of(const std::string& option, std::string_view what,
                                      bool given_before) {
    if (given_before) {
      wrong(option + " is given twice");
      return std::nullopt;
    }
    // A following option is not swallowed as a value: `--feed-url --debug` reports a missing
    // address. A single dash passes, so `--network-timeout -5` gets as far as the range check and
    // its more exact message.
    if (next_ >= args_.size() || args_[next_].empty() || args_[next_].starts_with("--")) {
      wrong(option + " needs " + std::string(what));
      return std::nullopt;
    }
    // Stepping over the value keeps the loop in read() from taking it for an argument of its own.
    return args_[next_++];
  }

  // Later errors are dropped, so the message names the first cause.
  void wrong(std::string error) {
    if (!parsed_.error) parsed_.error = std::move(error);
  }

  static std::string quoted(std::string_view text) {
    // An argument is shown as given, but never as something that could reach the terminal as
    // a control sequence.
    std::string out;
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, do not compare
    // below 0x20 and get escaped. An escape byte comes out as the four characters \x1b.
    for (const unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }

  // Only a view: the caller's arguments must outlive the Reader.
  std::span<const std::string> args_;
  std::size_t next_ = 0;
  bool timeout_given_ = false;
  ParsedCommandLine parsed_;
};

// `text` broken into lines that fit 80 columns after an indent of `indent`; each line ends in
// a line break, and every line after the first is indented.
std::string wrapped(std::string_view text, std::size_t indent) {
  constexpr std::size_t kWidth = 80;
  std::string out;
  // Starts at the indent because the caller has already filled the columns before the first word.
  std::size_t column = indent;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the space before the word: at column 70 a word of 9 ends at 80 and stays, one of 10
    // moves down. The first word of a line is placed without this test, so an overlong word gets
    // its own line and is never split.
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
}

// Falls back to the built-in name when the branding cannot be read, so the help can still be
// shown.
std::string product_name() {
  auto branding = read_branding(embedded_app_info());
  return branding ? branding->install.name : std::string(kProductName);
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> args) {
  return Reader(args).read();
}

// {1} is as many spaces as the program's name is long, which lines the second row up under the
// options of the first.
std::string usage_text(std::string_view program) {
  return fmt::format(
      "usage: {0} [--silent [--progress plain|json|none]] [--feed-url URL]\n"
      "       {1} [--proxy URL|direct] [--network-timeout SECONDS] [--debug]\n"
      "       {0} --help | --version\n",
      program, std::string(program.size(), ' '));
}

std::string help_text(std::string_view program) {
  std::string text = usage_text(program);
  text += fmt::format(
      "\n"
      "Installs the current release of {0}. Without --silent it shows its window;\n"
      "with --silent it installs without a window, a display or a question, and\n"
      "tells the outcome by its exit status.\n"
      "\n"
      "Options:\n"
      "  --silent              install without a window; never asks for administrator\n"
      "                        rights and does not start {0} afterwards\n"
      "  --progress STYLE      with --silent: plain (lines; the default when standard\n"
      "                        output is not a terminal, else a bar), json (one object\n"
      "                        per line) or none\n"
      "  --feed-url URL        read the release from URL (else from FEED_URL, else from\n"
      "                        the built-in address)\n"
      "  --proxy URL|direct    send every request through the proxy at URL, or with\n"
      "                        direct through none, whatever the environment and the\n"
      "                        system's settings say\n"
      "  --network-timeout SECONDS\n"
      "                        give up a download once the network has been silent\n"
      "                        this long (default 120)\n"
      "  --debug               log at debug level\n"
      "  --help                show this and exit\n"
      "  --version             show the installer's version and exit\n"
      "\n"
      "Log file (every run's whole story, the window's and --silent's alike):\n"
      "  on Linux  $XDG_STATE_HOME/{1}/\n"
      "            {2}.log\n"
      "            (XDG_STATE_HOME is ~/.local/state when it is not set)\n"
      "  on macOS  ~/Library/Logs/{1}/\n"
      "            {2}.log\n"
      "\n"
      "Exit status:\n",
      product_name(), kBundleIdentifier, kProductName);
  for (const ExitCodeRow& row : exit_code_table()) {
    // The indent of 26 is the width of what precedes the text: 2 + 10 + 1 + 12 + 1. Change the
    // column widths and the indent together.
    text += fmt::format("  {:<10} {:<12} {}", row.code, row.kind, wrapped(row.when, 26));
  }
  return text;
}

std::string version_text() { return fmt::format("{} {}\n", kProductName, kVersion); }

// A null argv0, an empty one or one ending in a slash leaves no name, and the fixed one is used
// instead.
std::string program_name(const char* argv0) {
  const std::string_view path = argv0 != nullptr ? argv0 : "";
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string("fetchwell") : std::string(name);
}

}  // namespace fetchwell
