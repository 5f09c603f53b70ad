// How an archive of a known size is cut up: into how many connections at once, and into which
// pieces, handed out in file order.
#pragma once

#include <cstdint>
#include <vector>

#include "download/byte_ranges.h"

namespace fetchwell {

// An archive of at most this many bytes is fetched in one part.
inline constexpr std::uint64_t kSinglePartLimit = 52'428'800;
// Above the limit, one part per this many bytes (rounded up)...
inline constexpr std::uint64_t kPartUnit = 31'457'280;
// ...and never more than this many parts (connections at once).
inline constexpr std::uint64_t kMaxParts = 4;
// A split archive goes out in pieces of at most this many bytes...
inline constexpr std::uint64_t kMaxPiece = 16 * 1024 * 1024;
// ...shrinking towards the end, so the connections finish together, but never below this many
// (except for what is left).
inline constexpr std::uint64_t kMinPiece = 1024 * 1024;

struct PartPlan {
  std::uint64_t parts = 0;        // connections at once
  std::uint64_t part_size = 0;    // each connection's share: the size divided by `parts`
  std::vector<PartRange> pieces;  // in file order; the first `parts` start at once
};

// The plan for an archive of `total` bytes (total > 0): one piece up to the single-part limit,
// else pieces of at most kMaxPiece that shrink to a share of what is left near the end.
PartPlan plan_parts(std::uint64_t total);

}  // namespace fetchwell
