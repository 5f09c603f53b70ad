// A small tmpfs mounted on a fresh folder, for tests that need a nearly full disk. Mounting
// needs privileges a test may not have: mounted() says whether it can go on.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/test_support.h"

namespace fetchwell::testing {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::uint64_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Makes the file system larger by `bytes` (its size rounded up to whole pages, as at first).
  bool grow(std::uint64_t bytes);
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace fetchwell::testing
