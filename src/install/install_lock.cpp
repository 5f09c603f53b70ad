#include "install/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/log.h"
#include "core/system_error.h"
#include "install/staging.h"

namespace fetchwell {

namespace {

// Rounds of clearing and opening before we give up: each one is lost only to another installer
// that cleared the same obstacle at the same moment.
constexpr int kAttempts = 5;

// Whatever is not a plain file at the lock's place (a link, a folder, a pipe) is removed like
// the cache's obstacles, without being followed or opened. A plain file is never removed: it is
// the file every installer locks.
Result<void> clear_obstacle(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
  log::get(log::kMain)
      ->warn("removing {}, which stands in the place of the installation lock",
             log::quoted(path.string()));
  return remove_entry(path);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<InstallLock> InstallLock::take(const std::filesystem::path& data_dir,
                                      const std::string& name) {
  const auto path = data_dir / kInstallLockFile;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (auto cleared = clear_obstacle(path); !cleared) return cleared.failure();
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    struct stat opened {};
    if (!fd.valid()) {
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) continue;  // a new obstacle
      return file_error("failed to open", path);
    }
    if (::fstat(fd.get(), &opened) != 0) return file_error("failed to inspect", path);
    if (!S_ISREG(opened.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return fail("another installation of " + name + " is running", FailureKind::busy);
      }
      return file_error("failed to lock", path);
    }
    // The lock counts only on the file that bears the name now: another installer may have
    // replaced an obstacle there while we opened ours.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(named, opened)) {
      return InstallLock(std::move(fd));
    }
  }
  return fail("cannot make the installation lock " + path.string());
}

}  // namespace fetchwell
