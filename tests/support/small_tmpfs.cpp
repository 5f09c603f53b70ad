/*
 * Mounts a tmpfs of a given size over a temporary folder, and enlarges it by remounting with a new
 * total.
 */
#include "support/small_tmpfs.h"

#include <sys/mount.h>

#include <string>

namespace fetchwell::testing {

SmallTmpfs::SmallTmpfs(std::uint64_t bytes) : size_(bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ =
      ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

bool SmallTmpfs::grow(std::uint64_t bytes) {
  if (!mounted_) return false;
  const std::string options = "size=" + std::to_string(size_ + bytes) + ",mode=0700";
  if (::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    return false;
  }
  // Counted only after a successful remount, so a failed call leaves the next total right.
  size_ += bytes;
  return true;
}

SmallTmpfs::~SmallTmpfs() {
  // A lazy unmount works even with files still open, and comes before `dir_` removes the folder.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace fetchwell::testing
