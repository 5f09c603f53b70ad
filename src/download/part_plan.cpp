/*
 * Cuts an archive into adjoining pieces that cover each byte once, sizing each from what is still
 * left.
 */
#include "download/part_plan.h"

#include <algorithm>

namespace fetchwell {

namespace {

// Adding b - 1 to a first could overflow; this cannot.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

PartPlan plan_parts(std::uint64_t total) {
  if (total <= kSinglePartLimit) return PartPlan{1, total, {PartRange{0, total - 1}}};
  const std::uint64_t count = std::min(ceil_div(total, kPartUnit), kMaxParts);
  PartPlan plan{count, ceil_div(total, count), {}};
  for (std::uint64_t first = 0; first < total;) {
    const std::uint64_t left = total - first;
    // With 4 parts, 100 MiB left gives 16 MiB (25 capped), and 52 MiB left gives 13.
    std::uint64_t piece = std::min(left, std::clamp(ceil_div(left, count), kMinPiece, kMaxPiece));
    // A remnant smaller than a piece rides with the one before it.
    if (left - piece < kMinPiece) piece = left;
    plan.pieces.push_back(PartRange{first, first + piece - 1});
    first += piece;
  }
  return plan;
}

}  // namespace fetchwell
