// Swapping two directory entries in one step, so that a path always names either the old or the
// new version of what it holds. Linux has renameat2 with RENAME_EXCHANGE, macOS renamex_np with
// RENAME_SWAP; a file system without such an operation says so instead of failing.
#pragma once

#include <filesystem>

#include "result.h"

namespace fetchwell {

// Swaps `a` and `b`, both existing, in one step: true when done, false when the file system
// cannot swap (the caller then falls back to two renames); an error for every other failure.
Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace fetchwell
