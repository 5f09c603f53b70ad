// How much room an archive takes once unpacked, read from the archive itself before unpacking it:
// a zip's central directory says it for every entry, and for anything else `7z l -slt` lists
// every entry with its size (a 7z from its header), without unpacking anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace fetchwell {

// A file system's unit of allocation that the sizes are rounded up to.
inline constexpr std::uint64_t kRoomBlock = 4096;

// The bytes the entries of `archive` take on a disk: each file's size rounded up to whole
// blocks, and one block for every entry (its folder's record of it).
Result<std::uint64_t> unpacked_size(const std::optional<std::filesystem::path>& seven_zip,
                                    const std::filesystem::path& archive);

// The same from a listing as `7z l -slt` writes it.
std::uint64_t unpacked_size_of_listing(std::string_view listing);

}  // namespace fetchwell
