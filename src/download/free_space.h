// Room for an installation: the file systems it writes to must hold, at its peak, every archive
// still to fetch and every archive unpacked beside the version it replaces. Checked before the
// first byte is written and again before each archive is unpacked; a shortfall is a no_space
// failure whose figure is what the next run needs freed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace fetchwell {

// Fails with "not enough free space in {folder}: {needed} needed, {available} available" when the
// file system of `folder` has less room for an unprivileged writer than `needed` bytes.
Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed);

// Bytes that are to be written into `folder` (any folder of the file system meant).
struct RoomNeed {
  std::filesystem::path folder;
  std::uint64_t bytes = 0;
};

// Asked for beyond the need in a shortfall's figure: the log and the journals grow a little
// between this run and the next, which must then still find its room.
inline constexpr std::uint64_t kRoomMargin = 1024 * 1024;

// Adds the needs of folders on the same file system and fails as check_free_space does when one
// has less room than its share; `space_needed` is the sum of the shortfalls, with the margin.
Result<void> check_room(const std::vector<RoomNeed>& needs);

// A byte count the way people read it: "512 bytes", "1.5 MB", "12.0 GB" (decimal units, as the
// system's own file manager shows sizes).
std::string human_size(std::uint64_t bytes);

}  // namespace fetchwell
