// Starting other programs without a shell: an argument vector goes straight to the program, so
// no character of an argument is ever interpreted. Output is read from both pipes at once, so a
// child that fills one of them never blocks.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/result.h"

namespace fetchwell {

struct ProcessOutput {
  std::optional<int> exit_code;  // nothing when the process was ended by a signal
  std::string out;               // standard output, raw bytes
  std::string err;               // standard error, raw bytes
};

// Runs `program` (looked up on PATH unless it holds a slash) with `args` and standard input
// from /dev/null, and waits for its end; fails only when it cannot be started.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

// Starts `program` in a session of its own with no standard streams and does not wait for it.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& args);

// While one lives, asking `stop` to stop ends every process that run_process waits for (SIGKILL:
// it must end at once, and what it leaves behind is ours to clean up), and run_process starts
// none until it is gone: an interrupted installation must not go on unpacking. Only one lives at
// a time, as only one installation runs.
class EndProcessesOnStop {
 public:
  explicit EndProcessesOnStop(std::stop_token stop);
  ~EndProcessesOnStop();
  EndProcessesOnStop(const EndProcessesOnStop&) = delete;
  EndProcessesOnStop& operator=(const EndProcessesOnStop&) = delete;

 private:
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// "Some(n)" for an exit code n, "None" for a process that ended without one.
std::string exit_code_text(std::optional<int> exit_code);

}  // namespace fetchwell
