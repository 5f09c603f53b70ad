// A small tmpfs mounted on a temporary folder for one test, to see what a full disk does. Only
// where mounting is permitted (root with the mount capability); elsewhere `mounted()` is false
// and the test skips.
#pragma once

#include <cstddef>
#include <filesystem>

#include "support/test_support.h"

namespace fetchwell::testing {

class TmpfsMount {
 public:
  explicit TmpfsMount(std::size_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace fetchwell::testing
