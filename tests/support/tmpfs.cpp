/*
 * Mounts a size-limited tmpfs over a temporary folder, recording a failed mount in mounted_
 * instead of throwing.
 */
#include "support/tmpfs.h"

#include <sys/mount.h>

#include <string>

namespace fetchwell::testing {

TmpfsMount::TmpfsMount(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  // Runs before dir_ removes the folder; MNT_DETACH detaches the mount even while files in it are
  // open.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace fetchwell::testing
