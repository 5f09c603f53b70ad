/*
 * Gives well-formed and broken byte strings to to_valid_utf8 and is_valid_utf8, which must agree:
 * text that is valid comes back unchanged.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

TEST(Utf8Test, ReplacesEachMalformedSequenceOnce) {
  // The literal with \xff is split because a hex escape would take the following b as one more
  // digit.
  const struct {
    std::string in;
    std::string out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"é中🎵", "é中🎵", true},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xE4\xB8", "\xEF\xBF\xBD", false},  // truncated three-byte sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", true},                           // a real U+FFFD stays valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
  }
}

}  // namespace
}  // namespace fetchwell
