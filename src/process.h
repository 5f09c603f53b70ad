// Starting other programs without a shell: an argument vector goes straight to the program, so
// no character of an argument is ever interpreted. Output is read from both pipes at once, so a
// child that fills one of them never blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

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

// "Some(n)" for an exit code n, "None" for a process that ended without one.
std::string exit_code_text(std::optional<int> exit_code);

}  // namespace fetchwell
