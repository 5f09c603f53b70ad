// The real program run by a test the way a deployment script runs it: its own environment (a
// HOME, a PATH, no display), its standard output read line by line as it comes, and signals sent
// to it or to its whole process group (the 7z it started included).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fetchwell::testing {

// HOME=`home`, a plain PATH (or `path` first), no XDG folders and no display; the sanitizers'
// settings of the test run are passed on, so a fault in the program fails the test. `extra`
// ("NAME=value") come last.
std::vector<std::string> program_environment(const std::filesystem::path& home,
                                             const std::vector<std::string>& extra = {});

// `environment` with `library` (one of tests/preload/) preloaded into the program, before the
// runtimes of the sanitizers it is built with, which accept that with verify_asan_link_order=0.
std::vector<std::string> with_preload(std::vector<std::string> environment,
                                      const std::string& library);

class ProgramRun {
 public:
  using Clock = std::chrono::steady_clock;

  struct Line {
    Clock::time_point at;  // when the test read it
    std::string text;
  };

  // Starts `program` with `args` in a process group of its own.
  ProgramRun(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& environment);
  // A program still running is killed with its group.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  void send(int signal) const;
  void kill_group(int signal) const;

  // Waits for the end: the exit status, or nothing when it was ended by a signal or is still
  // running after `limit` (it is then killed).
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(120));

  // Waits up to `limit` for a line of standard output that `matches`; false when the program
  // ended or the time passed first.
  bool wait_for_line(const std::function<bool(const std::string&)>& matches,
                     std::chrono::seconds limit);

  std::vector<Line> lines() const;
  std::string last_line() const;
  std::string err() const;

 private:
  void read_output(int out_fd, int err_fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  std::string partial_;
  std::string err_;
  bool closed_ = false;
  std::thread reader_;
};

}  // namespace fetchwell::testing
