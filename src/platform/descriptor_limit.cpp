#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <string>

#include "core/system_error.h"

namespace fetchwell {

namespace {

// macOS reports an unlimited hard limit but refuses a soft limit above OPEN_MAX.
constexpr rlim_t kLimitWhenUnlimited = 10240;

// Reads errno, so it must be called straight after the system call that failed.
Error limit_error(const char* what) {
  return fail(std::string("cannot ") + what + " the descriptor limit: " + errno_text(errno));
}

}  // namespace

Result<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return limit_error("read");
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kLimitWhenUnlimited : limit.rlim_max;
  // The limit is never lowered: a soft 256 under an unlimited hard limit becomes 10240, while a
  // soft 20000 there stays.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return limit_error("raise");
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace fetchwell
