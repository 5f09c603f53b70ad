// Shared test helpers: temporary folders and HOMEs, scoped environment variables, a log capture
// that reads back what the program wrote, and a loopback HTTP host on an ephemeral port.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fetchwell::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nothing, unsets) one environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A temporary HOME with the XDG folders unset, so every user folder lands inside it.
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv data_home_;
  ScopedEnv state_home_;
};

// Points the logging facility at a file of its own (no standard output) for one test.
class LogCapture {
 public:
  explicit LogCapture(bool debug = true);
  std::string text() const;
  std::vector<std::string> lines() const;
  // True when some line's message (the text after "] ") equals `message`.
  bool has_message(const std::string& message) const;
  bool contains(const std::string& fragment) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

std::string read_file(const std::filesystem::path& path);
// The names of what an installation works in inside `folder`: its staging folders and the
// entries it set aside (".fetchwell-…"), sorted.
std::vector<std::string> work_entries(const std::filesystem::path& folder);
// The names of every entry of `folder`, sorted (none when it does not exist).
std::vector<std::string> cache_entries(const std::filesystem::path& folder);
// The files of the kept archives in the cache folder `cache` ("<role>.archive", "<role>.record"),
// sorted.
std::vector<std::string> kept_files(const std::filesystem::path& cache);
// Leaves a Unix socket's name at `path`: bound by a socket that is closed again.
void make_socket_name(const std::filesystem::path& path);
// Writes `content` as the whole file, making its folder first.
void write_file(const std::filesystem::path& path, std::string_view content);

// An HTTP server on 127.0.0.1 with an ephemeral port, served from a thread of its own.
// Register handlers on server() before the first request; start() begins listening.
class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  httplib::Server& server() { return server_; }
  void start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port on which nothing listens (connections are refused).
int closed_port();

}  // namespace fetchwell::testing
