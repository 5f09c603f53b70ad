/*
 * Adds pieces, given as offset and length, to a ByteRanges and checks the merged extents, the
 * figures derived from them and what a queried range still lacks. An extent names its last byte
 * inclusively, so offset 10 with length 10 becomes {10, 19}.
 */
#include "download/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace fetchwell {
namespace {

using Pieces = std::vector<PartRange>;

TEST(ByteRangesTest, MergesWhatTouchesAndTellsWhatIsMissing) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> added;  // (offset, length)
    Pieces ranges;
    // Bytes covered, each counted once: {0, 60}, {40, 30} and {10, 5} give 70, not 95.
    std::uint64_t size;
    // Bytes in place from offset 0 up to the first gap: 0 for {10, 19} and {40, 49}, although 20
    // bytes are covered.
    std::uint64_t prefix;
    PartRange within;
    Pieces missing;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, 0, 0, {0, 99}, {{0, 99}}},
      {"pieces out of order that touch", {{50, 50}, {0, 50}}, {{0, 99}}, 100, 100, {0, 99}, {}},
      {"overlapping pieces", {{0, 60}, {40, 30}, {10, 5}}, {{0, 69}}, 70, 70, {0, 99}, {{70, 99}}},
      {"gaps",
       {{10, 10}, {40, 10}},
       {{10, 19}, {40, 49}},
       20,
       0,
       {0, 99},
       {{0, 9}, {20, 39}, {50, 99}}},
      {"a range starting inside an extent",
       {{0, 30}, {60, 10}},
       {{0, 29}, {60, 69}},
       40,
       30,
       {20, 64},
       {{30, 59}}},
      {"a range inside a gap",
       {{0, 10}, {90, 10}},
       {{0, 9}, {90, 99}},
       20,
       10,
       {30, 39},
       {{30, 39}}},
      {"a range wholly in place", {{0, 100}}, {{0, 99}}, 100, 100, {10, 20}, {}},
      {"an empty piece adds nothing", {{5, 0}}, {}, 0, 0, {0, 0}, {{0, 0}}},
      {"one piece joining two", {{0, 10}, {20, 10}, {10, 10}}, {{0, 29}}, 30, 30, {0, 29}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ByteRanges ranges;
    for (const auto& [offset, length] : c.added) ranges.add(offset, length);
    EXPECT_EQ(ranges.ranges(), c.ranges);
    EXPECT_EQ(ranges.size(), c.size);
    EXPECT_EQ(ranges.prefix(), c.prefix);
    // The end is exclusive: {10, 19} and {40, 49} end at 50.
    EXPECT_EQ(ranges.end(), c.ranges.empty() ? 0 : c.ranges.back().last + 1);
    EXPECT_EQ(ranges.missing(c.within), c.missing);
  }
}

}  // namespace
}  // namespace fetchwell
