/*
 * Fixes how two version texts are ordered and which texts count as a version at all. Ordering
 * yields an optional: it is empty when a text does not begin with a number, after an optional
 * space or v. The cases go through compare_versions in both directions, and is_version draws the
 * same line between usable and unusable text.
 */
#include "install/version_order.h"

#include <gtest/gtest.h>

#include <string>

namespace fetchwell {
namespace {

constexpr auto kLess = std::strong_ordering::less;
constexpr auto kEqual = std::strong_ordering::equal;
constexpr auto kGreater = std::strong_ordering::greater;

TEST(VersionOrder, ReleasesOrderNumberByNumber) {
  struct Case {
    std::string a;
    std::string b;
    std::optional<std::strong_ordering> order;  // of a to b; nothing: cannot be ordered
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 3 equals
  // 3.0.0.0. The 20-digit case exceeds a signed 64-bit integer. A pre-release sorts below its
  // release, beta.2 below beta.10, and a numeric part below a word. With 1..2 the numbers end at
  // the empty part, which leaves 1.
  const Case cases[] = {
      {"2.4.0", "3.0.0", kLess},
      {"3.0.0", "3.0.0", kEqual},
      {"3.0.1", "3.0.0", kGreater},
      {"1.10", "1.9", kGreater},
      {"1.9.9", "1.10", kLess},
      {"3.0", "3.0.0", kEqual},
      {"3", "3.0.0.0", kEqual},
      {"3.0.0.1", "3.0", kGreater},
      {"03.000.1", "3.0.1", kEqual},
      {"v3.0.0", "3.0.0", kEqual},
      {"12345678901234567890.1", "12345678901234567889.9", kGreater},
      {"3.0.0-beta.1", "3.0.0", kLess},
      {"3.0.0", "3.0.0-rc.1", kGreater},
      {"3.0.0b2", "3.0.0", kLess},
      {"3.0.0-beta.2", "3.0.0-beta.10", kLess},
      {"3.0.0-alpha", "3.0.0-beta", kLess},
      {"3.0.0-beta", "3.0.0-beta.1", kLess},
      {"3.0.0-1", "3.0.0-alpha", kLess},
      {"3.0.0-rc.1", "2.9.9", kGreater},
      {"3.0.0+1234", "3.0.0+99", kEqual},
      {"3.0.0+1234", "3.0.1", kLess},
      // What follows the numbers and the pre-release takes no part in the order, so a version
      // written loosely cannot escape it.
      {"2.4.0 ", "3.0.0", kLess},
      {"2.4.0_1", "3.0.0", kLess},
      {"2.4.0 (old)", "3.0.0", kLess},
      {"3.0.0 (300)", "2.4.0", kGreater},
      {"3.0.0 (300)", "3.0.0", kEqual},
      {" 3.0.0", "3.0.0", kEqual},
      {"1.0 (build 7)", "1.0", kEqual},
      {"1..2", "1.0", kEqual},
      {"1.0.", "1.0", kEqual},
      {"1.0-", "1.0", kEqual},
      {"1.0-beta..1", "1.0", kLess},
      {"2.4.0-rc.1 (old)", "2.4.0-rc.2", kLess},
      {"9.9.9\n", "10", kLess},
      {"", "1.0", std::nullopt},
      {"latest", "1.0", std::nullopt},
      {".1", "1.0", std::nullopt},
      {"v", "1.0", std::nullopt},
      {"(300) 3.0.0", "1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    // Without an order there is nothing to reverse. Otherwise comparing 0 with the order turns
    // less into greater and keeps equal as it is.
    if (!c.order) continue;
    // The order seen from the other side is the reverse one.
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> *c.order);
  }
}

TEST(VersionOrder, AVersionStartsWithANumber) {
  for (const char* text : {"3.0.0", "v3", "3.0.0 (300)", "2.4.0_1", " 2.4"}) {
    EXPECT_TRUE(is_version(text)) << text;
  }
  for (const char* text : {"", " ", "latest", "v", "(3.0.0)", ".1", "-1"}) {
    EXPECT_FALSE(is_version(text)) << text;
  }
}

}  // namespace
}  // namespace fetchwell
