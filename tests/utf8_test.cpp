/*
 * Checks UTF-8 repair and validation on the same inputs, then the strict three-number version
 * parser.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include "identity.h"

namespace fetchwell {
namespace {

TEST(Utf8Test, ReplacesEachMalformedSequenceOnce) {
  // E4 B8 begins a possible character, so both bytes share one U+FFFD; A0 cannot follow ED, so
  // that surrogate yields three. The literals are split before "b" because it would otherwise
  // extend the hex escape.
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

TEST(SemanticVersionTest, ParsesOurVersionAndRejectsOtherForms) {
  // Raising kVersion means changing the three numbers expected below.
  auto ours = parse_semantic_version(kVersion);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->major, 1u);
  EXPECT_EQ(ours->minor, 1u);
  EXPECT_EQ(ours->patch, 1u);
  for (const char* bad : {"1.1", "1.1.1.1", "01.1.1", "1.x.1", "", "1..1"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace fetchwell
