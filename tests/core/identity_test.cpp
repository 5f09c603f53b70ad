#include "core/identity.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

TEST(SemanticVersionTest, ParsesOurVersionAndRejectsOtherForms) {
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
