// A pipe whose two ends close on exec, so that no child started meanwhile by another thread keeps
// a write end open (and a reader waiting for the end of a stream that never comes).
#pragma once

#include "core/result.h"
#include "core/unique_fd.h"

namespace fetchwell {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// pipe2 with O_CLOEXEC on Linux; on macOS, which lacks it, pipe and then FD_CLOEXEC on each end.
Result<Pipe> make_pipe();

}  // namespace fetchwell
