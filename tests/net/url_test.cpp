// Resolution of the archive addresses found in feeds against the feed's own address.
#include "net/url.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

// Checks how a reference from a feed becomes an absolute address, which characters are
// percent-encoded on the way and which addresses count as absolute. The tests of
// convert_to_absolute_url share this feed location as their base; its three directories decide the
// expected paths. That function has two routes: a reference starting with lower-case "http" is
// only encoded, and others are resolved against the base. Its result must be tested with ok()
// before value() is read.
constexpr const char* kFeed = "https://cdn.example.com/config/mac/x/latest-mac.yml";

TEST(UrlResolution, ReferencesAgainstTheFeedLocation) {
  struct Case {
    const char* reference;
    const char* expected;
  };
  // Leading slashes do not lead to the host's root or to another host: "/a.zip" stays in the
  // feed's directory. Five "../" against three directories stop at the root. Capitals in the
  // scheme miss the "http" prefix rule, so those rows are resolved: the scheme comes out in lower
  // case while the host keeps its capitals.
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
      {"My App {2}.zip", "https://cdn.example.com/config/mac/x/My%20App%20%7B2%7D.zip"},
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

TEST(UrlResolution, AnHttpPrefixPassesThroughOnlyPercentEncoded) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The prefix is compared as bare text, so even "httpnot a url at all" is accepted and gets its
  // blanks encoded. Dot segments stay: "/../a.zip" is not shortened, unlike in a resolved
  // reference.
  const Case cases[] = {
      {"http://other.example.com/A.zip", "http://other.example.com/A.zip"},
      {"https://x.example/../a.zip", "https://x.example/../a.zip"},
      {"http:", "http:"},
      {"https://cdn.example.com/a.zip#f", "https://cdn.example.com/a.zip#f"},
      {"https://x.example/../a b.zip", "https://x.example/../a%20b.zip"},
      {"httpnot a url at all", "httpnot%20a%20url%20at%20all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto resolved = convert_to_absolute_url(kFeed, c.url);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved.value(), c.expected);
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
  // Each row breaks one thing: the first two the base, the last two the reference.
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
    // Position 0 means the message has to start with this text, not merely contain it.
    EXPECT_EQ(resolved.error().find("cannot resolve "), 0u) << resolved.error();
  }
}

TEST(UrlEncoding, WhatTheStandardEncodesAfterTheAuthority) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The encoded set depends on the part of the address. A path encodes ^, `, { and }; a query
  // leaves ^{} alone but encodes the apostrophe; a fragment encodes ` and keeps the apostrophe.
  // Bytes outside ASCII are encoded one by one, so the two bytes of é become %C3%A9. An existing %
  // is left as it is, or %20 would turn into %2520.
  const Case cases[] = {
      {"http://host/My App.zip", "http://host/My%20App.zip"},
      {"http://host/a\"<>^`{}.zip", "http://host/a%22%3C%3E%5E%60%7B%7D.zip"},
      {"http://host/caf\xC3\xA9.zip", "http://host/caf%C3%A9.zip"},
      {"http://host/a b?q=a b'c^{}#f g`'", "http://host/a%20b?q=a%20b%27c^{}#f%20g%60'"},
      // Already encoded: nothing changes, so encoding twice is harmless.
      {"http://host/a%20b.zip?x=%27", "http://host/a%20b.zip?x=%27"},
      // The authority is the parser's business.
      {"http://us er@host/", "http://us er@host/"},
      {"HTTPS://Host:8443", "HTTPS://Host:8443"},
      // Control characters stay, for the parser to refuse.
      {"http://host/a\nb", "http://host/a\nb"},
      // A reference is path, query and fragment.
      {"sub dir/a b.zip?v 1", "sub%20dir/a%20b.zip?v%201"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode_url(c.text), c.expected);
  }
}

// Capitals in the scheme and a raw blank in the path are accepted. A host and port without a
// scheme is not absolute.
TEST(UrlAbsolute, OnlyAddressesWithAKnownSchemeAndHost) {
  EXPECT_TRUE(is_absolute_url(kFeed));
  EXPECT_TRUE(is_absolute_url("HTTP://127.0.0.1:8080/feed.yml"));
  EXPECT_TRUE(is_absolute_url("http://127.0.0.1:8080/my feeds/latest-mac.yml"));
  EXPECT_FALSE(is_absolute_url("latest-mac.yml"));
  EXPECT_FALSE(is_absolute_url("/config/latest-mac.yml"));
  EXPECT_FALSE(is_absolute_url("127.0.0.1:8080/feed.yml"));
  EXPECT_FALSE(is_absolute_url(""));
}

}  // namespace
}  // namespace fetchwell
