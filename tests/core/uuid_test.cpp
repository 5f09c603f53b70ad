/*
 * Draws 50 identifiers from new_uuid_v4 and checks the form of each and that no two are equal.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace fetchwell {
namespace {

TEST(UuidTest, UuidsAreFreshVersionFour) {
  // The 4 is the version digit; [89ab] are the digits whose two top bits are 10, the variant.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto uuid = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace fetchwell
