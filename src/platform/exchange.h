// Swapping two directory entries in one step, so that a path always names either the old or the
// new version of what it holds. Linux has renameat2 with RENAME_EXCHANGE, macOS renamex_np with
// RENAME_SWAP; a file system without such an operation says so instead of failing.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace fetchwell {

// How a live entry is replaced.
enum class SwapMethod {
  one_step,     // swapped in one step where the file system can, else by two renames
  two_renames,  // always by two renames, as where the file system cannot swap (exFAT, NFS)
};

// Swaps `a` and `b`, both existing, in one step: true when done, false when the file system
// cannot swap or `method` asks for two renames (the caller then falls back to them); an error for
// every other failure.
Result<bool> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b,
                            SwapMethod method = SwapMethod::one_step);

}  // namespace fetchwell
