#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/system_error.h"

namespace fetchwell {

Result<Pipe> make_pipe() {
  int fds[2];
#ifdef __APPLE__
  const bool made = ::pipe(fds) == 0;
  if (made) {
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  }
#else
  const bool made = ::pipe2(fds, O_CLOEXEC) == 0;
#endif
  if (!made) return fail("failed to make a pipe: " + errno_text(errno));
  // The system puts the read end in slot 0 and the write end in slot 1.
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace fetchwell
