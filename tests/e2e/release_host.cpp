// A loopback stand-in for every outside service an installation talks to: the release host (the
// feed and its archives, with byte ranges), the configuration mirror, the tracking pages and the
// error-report service. Every request it answers is appended to a record file, one line each, so
// the demo and the end-to-end tests can tell what the installer did.
//
//   fetchwell_release_host --root DIR --port N --record FILE [--rate BYTES_PER_SECOND]
//                          [--hold-feed-ms MS]
//
// GET  /release/...                   files under DIR/release (ranges honoured, paced by --rate)
// GET  /mirror/...                    files under DIR/mirror
// GET  /track?state=…&nocache=…       "track <query>"
// GET  /bugreport/BugReport.php?...   "config <query>", answers the upload address
// POST /report/upload                 "report <parts in order>", upload1 kept as
//                                     DIR/reports/<n>.gz

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
  std::filesystem::path root;
  int port = 0;
  std::filesystem::path record;
  std::size_t rate = 0;  // bytes per second per connection for /release, 0 for no limit
  int hold_feed_ms = 0;  // how long the feed's answer is held back
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--root") {
      options.root = argv[i + 1];
    } else if (name == "--port") {
      options.port = std::stoi(argv[i + 1]);
    } else if (name == "--record") {
      options.record = argv[i + 1];
    } else if (name == "--hold-feed-ms") {
      options.hold_feed_ms = std::stoi(argv[i + 1]);
    } else if (name == "--rate") {
      options.rate = std::stoul(argv[i + 1]);
    } else {
      return false;
    }
  }
  return !options.root.empty() && options.port > 0 && !options.record.empty();
}

class Recorder {
 public:
  explicit Recorder(const std::filesystem::path& path) : out_(path, std::ios::app) {}
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

std::string query_of(const httplib::Request& request) {
  std::string query;
  for (const auto& [key, value] : request.params) {
    query += (query.empty() ? "" : "&") + key + "=" + value;
  }
  return query;
}

// Serves one file; the server applies a Range header by asking the provider for that slice only.
// With a rate, each connection is paced, so a download lasts long enough to be watched.
void serve_file(const std::filesystem::path& folder, const std::string& name, std::size_t rate,
                httplib::Response& response) {
  const auto path = folder / name;
  std::error_code ec;
  if (name.find("..") != std::string::npos || !std::filesystem::is_regular_file(path, ec)) {
    response.status = 404;
    return;
  }
  const auto size = std::filesystem::file_size(path, ec);
  response.set_content_provider(
      size, "application/octet-stream",
      [path, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        constexpr std::size_t kChunk = 64 * 1024;
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string buffer(std::min(kChunk, length), '\0');
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0 || !sink.write(buffer.data(), got)) return false;
        if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(got * 1000000 / rate));
        return true;
      });
}

httplib::Server* running = nullptr;

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: fetchwell_release_host --root DIR --port N --record FILE\n";
    return 2;
  }
  Recorder recorder(options.record);
  std::atomic<int> reports = 0;
  httplib::Server server;
  server.Get(R"(/release/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    const auto range = request.get_header_value("Range");
    recorder.add("get " + request.path + (range.empty() ? "" : " " + range));
    if (request.path.ends_with(".yml")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.hold_feed_ms));
    }
    serve_file(options.root / "release", request.matches[1], options.rate, response);
  });
  server.set_mount_point("/mirror", (options.root / "mirror").string());
  server.set_file_extension_and_mimetype_mapping("yml", "text/yaml");
  server.set_logger([&](const httplib::Request& request, const httplib::Response& response) {
    if (request.path.starts_with("/mirror")) {
      recorder.add("get " + request.path + " " + std::to_string(response.status));
    }
  });

  server.Get("/track", [&](const httplib::Request& request, httplib::Response& response) {
    recorder.add("track " + query_of(request));
    response.set_content("<!doctype html><title>ok</title>", "text/html");
  });
  server.Get("/bugreport/BugReport.php", [&](const httplib::Request& request,
                                             httplib::Response& response) {
    recorder.add("config " + query_of(request));
    const std::string upload =
        "http://127.0.0.1:" + std::to_string(options.port) + "/report/upload";
    response.set_content(R"({"version":2,"server_url":")" + upload + R"("})", "application/json");
  });
  server.Post("/report/upload", [&](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
    // Parts are read as they arrive, so the record keeps the form's own order.
    struct Part {
      std::string name;
      std::string filename;
      std::string content;
    };
    std::vector<Part> parts;
    if (request.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back({header.name, header.filename, ""});
            return true;
          },
          [&](const char* data, std::size_t length) {
            if (!parts.empty()) parts.back().content.append(data, length);
            return true;
          });
    }
    std::string names;
    std::string upload;
    for (const auto& part : parts) {
      names += names.empty() ? "" : " ";
      if (part.filename.empty()) {
        names += part.name + "=" + part.content;
      } else {
        names += part.name + "[" + part.filename + "]";
        if (part.name == "upload1") upload = part.content;
      }
    }
    const int n = ++reports;
    std::filesystem::create_directories(options.root / "reports");
    std::ofstream(options.root / "reports" / (std::to_string(n) + ".gz"), std::ios::binary)
        << upload;
    recorder.add("report " + names);
    response.set_content("ok", "text/plain");
  });

  running = &server;
  std::signal(SIGTERM, [](int) { running->stop(); });
  std::signal(SIGINT, [](int) { running->stop(); });
  if (!server.bind_to_port("127.0.0.1", options.port)) {
    std::cerr << "release host: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  std::cout << "release host on http://127.0.0.1:" << options.port << std::endl;
  server.listen_after_bind();
  return 0;
}
