// The file name an archive's address ends with, which names its file in the cache.
#include "net/url_file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

TEST(UrlFileNameTest, TakesTheLastSegmentAsWrittenInLowerCase) {
  struct Case {
    std::string url;
    std::optional<std::string> name;  // nothing: the address is refused
  };
  const std::vector<Case> cases = {
      {"https://example.com/dl/App-2.1.ZIP?token=AB#Top", "app-2.1.zip"},
      {"https://example.com/a/b/App.ZIP", "app.zip"},
      {"https://example.com/dl/%41pp%20X.zip", "%41pp%20x.zip"},
      {"https://example.com/dl/", ""},
      {"https://example.com", ""},
      {"https://example.com/dl/..", ".."},
      {"https://example.com/dl/.", "."},
      {"not an address", std::nullopt},
      {"/dl/app.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto name = get_file_name(c.url);
    ASSERT_EQ(name.ok(), c.name.has_value()) << name.error();
    if (c.name) {
      EXPECT_EQ(name.value(), *c.name);
    }
  }
}

}  // namespace
}  // namespace fetchwell
