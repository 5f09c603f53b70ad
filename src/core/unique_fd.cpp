#include "core/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/log.h"
#include "core/system_error.h"

namespace fetchwell {

UniqueFd::~UniqueFd() {
  if (auto closed = close(); !closed) log::get(log::kMain)->warn("{}", closed.error());
}

Result<void> UniqueFd::close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // After EINTR the descriptor is gone on Linux and macOS alike: closing again could close
  // another thread's new descriptor of the same number.
  if (::close(fd) == 0 || errno == EINTR) return {};
  return fail("failed to close a file: " + errno_text(errno));
}

}  // namespace fetchwell
