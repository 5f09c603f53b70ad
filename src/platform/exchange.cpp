#include "platform/exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "core/system_error.h"

namespace fetchwell {

Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b,
                            SwapMethod method) {
  if (method == SwapMethod::two_renames) return false;
#ifdef __APPLE__
  const int done = ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP);
  const bool unsupported = errno == ENOTSUP;
#else
  const int done = ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  const bool unsupported = errno == EINVAL || errno == ENOSYS;
#endif
  if (done == 0) return true;
  if (unsupported) return false;
  const int code = errno;
  return fail("failed to swap " + a.string() + " and " + b.string() + ": " + errno_text(code),
              errno_kind(code));
}

}  // namespace fetchwell
