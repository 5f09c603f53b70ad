// The branding document read as the page reads it: the top level wins when truthy, else the
// "mac" block, and the document compiled into the program is the page's own.
#include "core/branding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace fetchwell {
namespace {

TEST(Branding, TheProgramHoldsThePagesDocument) {
  const std::string page_document =
      testing::read_file(std::string(FETCHWELL_SOURCE_DIR) + "/page/src/branding/appInfo.json");
  EXPECT_EQ(embedded_app_info(), page_document);
  auto branding = read_branding(embedded_app_info());
  ASSERT_TRUE(branding) << branding.error();
  EXPECT_EQ(branding->install.name, "Orvella");
  EXPECT_EQ(branding->install.app_id, "com.orvella.tarnix.converter");
  EXPECT_EQ(branding->install.product, "tarnix");
  EXPECT_EQ(branding->install.brand, "orvella");
  EXPECT_EQ(branding->install.business, "music");
  EXPECT_EQ(branding->install.feed_url,
            "https://download.orvella.example.com/tarnix/mac/latest-mac.yml");
  EXPECT_TRUE(branding->trace.success.ends_with("mac-tnx-success.html"));
  EXPECT_EQ(branding->extra_info, std::nullopt);
}

TEST(Branding, ATruthyTopLevelFieldWinsOverThePlatformBlock) {
  const std::string names = R"("app":"a","brand":"b","appId":"c","business":"d")";
  const struct {
    const char* what;
    std::string document;
    std::string name;
    std::string feed;
    std::string success;
  } cases[] = {
      {"the block alone",
       "{" + names + R"(,"mac":{"name":"N","feedURL":"F","trace":{"success":"S"}}})", "N", "F",
       "S"},
      {"the top level",
       "{" + names + R"(,"name":"T","feedURL":"G","mac":{"name":"N","feedURL":"F"}})", "T", "G",
       ""},
      {"an empty top-level text",
       "{" + names + R"(,"name":"","feedURL":null,"mac":{"name":"N","feedURL":"F"}})", "N", "F",
       ""},
      {"an empty top-level record still wins",
       "{" + names + R"(,"name":"N","feedURL":"F","trace":{},"mac":{"trace":{"success":"S"}}})",
       "N", "F", ""},
      {"the windows block is not read",
       "{" + names + R"(,"name":"N","feedURL":"F","win":{"trace":{"success":"W"}}})", "N", "F", ""},
  };
  for (const auto& c : cases) {
    auto branding = read_branding(c.document);
    ASSERT_TRUE(branding) << c.what << ": " << branding.error();
    EXPECT_EQ(branding->install.name, c.name) << c.what;
    EXPECT_EQ(branding->install.feed_url, c.feed) << c.what;
    EXPECT_EQ(branding->trace.success, c.success) << c.what;
    EXPECT_EQ(branding->install.product, "a");
  }
}

TEST(Branding, ExtraInfoCountsOnlyAtTheTopLevelAndKeepsItsOrder) {
  const std::string base = R"("app":"a","brand":"b","appId":"c","business":"d","name":"n",)"
                           R"("feedURL":"f")";
  auto top = read_branding("{" + base + R"(,"extraInfo":{"z":1,"a":[true,"x"]}})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->extra_info, R"({"z":1,"a":[true,"x"]})");
  for (const std::string falsy : {"0", "\"\"", "false", "null"}) {
    auto none = read_branding("{" + base + ",\"extraInfo\":" + falsy + "}");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->extra_info, std::nullopt) << falsy;
  }
  auto in_block = read_branding("{" + base + R"(,"mac":{"extraInfo":{"k":1}}})");
  ASSERT_TRUE(in_block);
  EXPECT_EQ(in_block->extra_info, std::nullopt);
}

TEST(Branding, ADocumentWithoutTheProductsNamesIsRefused) {
  EXPECT_FALSE(read_branding("not json"));
  EXPECT_FALSE(read_branding("[]"));
  const auto missing =
      read_branding(R"({"app":"a","brand":"b","appId":"c","name":"n","feedURL":"f"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the branding names no `business`");
}

}  // namespace
}  // namespace fetchwell
