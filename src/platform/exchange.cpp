/*
 * Asks the kernel for an atomic swap and sorts the outcome into done, not supported here, or an
 * error naming both paths.
 */
#include "platform/exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "system_error.h"

namespace fetchwell {

Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef __APPLE__
  const int done = ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP);
  const bool unsupported = errno == ENOTSUP;
#else
  const int done = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  // A file system without the flag answers EINVAL, a kernel without the call ENOSYS.
  const bool unsupported = errno == EINVAL || errno == ENOSYS;
#endif
  // This test comes first because errno means nothing after a success.
  if (done == 0) return true;
  if (unsupported) return false;
  return fail("failed to swap " + a.string() + " and " + b.string() + ": " + errno_text(errno));
}

}  // namespace fetchwell
