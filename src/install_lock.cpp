/*
 * Takes an exclusive lock on a file in the data folder without waiting, so a second installation
 * there fails at once as busy.
 */
#include "install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "system_error.h"

namespace fetchwell {

Result<InstallLock> InstallLock::take(const std::filesystem::path& data_dir,
                                      const std::string& name) {
  const auto path = data_dir / kInstallLockFile;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return file_error("failed to open", path);
  // The lock lasts while this open file does, so the descriptor moves into the result.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstallLock(std::move(fd));
  if (errno == EWOULDBLOCK) {
    return fail("another installation of " + name + " is running", FailureKind::busy);
  }
  return file_error("failed to lock", path);
}

}  // namespace fetchwell
