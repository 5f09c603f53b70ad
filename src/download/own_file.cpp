#include "download/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/system_error.h"

namespace fetchwell {

namespace {

bool is_own(const struct stat& status) { return S_ISREG(status.st_mode) && status.st_nlink == 1; }

}  // namespace

bool is_own_file(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && is_own(status);
}

bool is_own_file(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && is_own(status);
}

Result<UniqueFd> open_own_file(const std::filesystem::path& path, bool& existing) {
  existing = false;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && is_own(status)) {
    // O_NOFOLLOW and the check on what was opened: a name changed since the lstat is not used.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.valid() && is_own_file(fd.get())) {
      existing = true;
      return fd;
    }
  }
  // Whatever stands there goes as a name: a link's target, or another name of the same file,
  // stays as it was.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec)
    return fail("failed to remove " + path.string() + ": " + ec.message(), errno_kind(ec.value()));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return file_error("failed to create", path);
  return fd;
}

}  // namespace fetchwell
