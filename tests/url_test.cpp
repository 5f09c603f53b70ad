// Resolution of the archive addresses found in feeds against the feed's own address.
#include "url.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

// The file lies three folders below the host, and the expected addresses depend on that depth: one
// "../" leads to /config/mac/.
constexpr const char* kFeed = "https://cdn.example.com/config/mac/x/latest-mac.yml";

TEST(UrlResolution, ReferencesAgainstTheFeedLocation) {
  struct Case {
    const char* reference;
    const char* expected;
  };
  // One leading slash is dropped before resolving. "/pkg/a.zip" therefore stays under the feed's
  // folder, while "//other.example.com/a.zip" keeps its second slash and becomes a path from the
  // root of the feed's host, not an address on another host. Five "../" climb past the three
  // folders and stop at the root. In an absolute reference the scheme comes out in lower case but
  // the host keeps its capitals.
  const Case cases[] = {
      {"a.zip", "https://cdn.example.com/config/mac/x/a.zip"},
      {"/a.zip", "https://cdn.example.com/config/mac/x/a.zip"},  // the "/" is dropped
      {"./a.zip", "https://cdn.example.com/config/mac/x/a.zip"},
      {"../a.zip", "https://cdn.example.com/config/mac/a.zip"},
      {"/pkg/a.zip", "https://cdn.example.com/config/mac/x/pkg/a.zip"},
      {"../../../../../a.zip", "https://cdn.example.com/a.zip"},
      {"", kFeed},
      {"#part", "https://cdn.example.com/config/mac/x/latest-mac.yml#part"},
      {"?v=2", "https://cdn.example.com/config/mac/x/latest-mac.yml?v=2"},
      {"a b.zip", "https://cdn.example.com/config/mac/x/a%20b.zip"},
      {"HTTPS://Other.example.com/A.zip", "https://Other.example.com/A.zip"},
      {"Http://other.example.com/a.zip", "http://other.example.com/a.zip"},
      {"//other.example.com/a.zip", "https://cdn.example.com/other.example.com/a.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto resolved = convert_to_absolute_url(kFeed, c.reference);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved.value(), c.expected);
  }
}

TEST(UrlResolution, AnHttpPrefixPassesThroughByteForByte) {
  for (const char* url : {"http://other.example.com/A.zip", "https://x.example/../a b.zip",
                          "httpnot a url at all", "http:", "https://cdn.example.com/a.zip#f"}) {
    SCOPED_TRACE(url);
    auto resolved = convert_to_absolute_url(kFeed, url);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved.value(), url);
  }
  // Three bytes are not enough for the rule, so "htt" is a relative reference.
  auto short_reference = convert_to_absolute_url(kFeed, "htt");
  ASSERT_TRUE(short_reference.ok());
  EXPECT_EQ(short_reference.value(), "https://cdn.example.com/config/mac/x/htt");
}

TEST(UrlResolution, FailuresAreReportedNotGuessed) {
  struct Case {
    const char* base;
    const char* reference;
  };
  // None of these references starts with "http", which would be returned as it is instead of being
  // rejected.
  const Case cases[] = {
      {"latest-mac.yml", "a.zip"},            // the base is not absolute
      {"", "a.zip"},                          // no base
      {kFeed, "mailto:someone@example.com"},  // not something to download
      {kFeed, "a\nb.zip"},                    // a control character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    auto resolved = convert_to_absolute_url(c.base, c.reference);
    ASSERT_FALSE(resolved.ok()) << resolved.value();
    // Position 0 pins the start of the message only; the wording after it may change.
    EXPECT_EQ(resolved.error().find("cannot resolve "), 0u) << resolved.error();
  }
}

TEST(UrlAbsolute, OnlyAddressesWithAKnownSchemeAndHost) {
  EXPECT_TRUE(is_absolute_url(kFeed));
  // Capitals in the scheme are accepted, and a port may follow the host.
  EXPECT_TRUE(is_absolute_url("HTTP://127.0.0.1:8080/feed.yml"));
  EXPECT_FALSE(is_absolute_url("latest-mac.yml"));
  EXPECT_FALSE(is_absolute_url("/config/latest-mac.yml"));
  // A host and port do not count without a scheme.
  EXPECT_FALSE(is_absolute_url("127.0.0.1:8080/feed.yml"));
  EXPECT_FALSE(is_absolute_url(""));
}

}  // namespace
}  // namespace fetchwell
