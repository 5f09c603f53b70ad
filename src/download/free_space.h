// Room for the downloads: the cache folder's file system must hold every archive still to fetch
// before the first byte is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace fetchwell {

// Fails with "not enough free space in {folder}: {needed} needed, {available} available" when the
// file system of `folder` has less room for an unprivileged writer than `needed` bytes.
Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// A byte count the way people read it: "512 bytes", "1.5 MB", "12.0 GB" (decimal units, as the
// system's own file manager shows sizes).
std::string human_size(std::uint64_t bytes);

}  // namespace fetchwell
