// The operator's feed location override (arguments and FEED_URL) and the mirror feed location.
#include "feed/feed_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;

TEST(FeedLocationOverride, ArgumentsThenEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"env ending in / gets the file name",
       "http://h/feeds/",
       {"app"},
       "http://h/feeds/latest-mac.yml"},
      {"env ending otherwise is kept",
       "http://h/feeds/beta.yml",
       {"app"},
       "http://h/feeds/beta.yml"},
      {"argument wins over env",
       "http://a/x.yml",
       {"app", "--feed-url", "http://b/y.yml"},
       "http://b/y.yml"},
      {"argument ending in / gets the file name",
       std::nullopt,
       {"app", "--debug", "--feed-url", "http://b/dir/"},
       "http://b/dir/latest-mac.yml"},
      {"only the first option counts",
       std::nullopt,
       {"app", "--feed-url", "http://b/1.yml", "--feed-url", "http://c/2.yml"},
       "http://b/1.yml"},
      {"an empty argument means no override, env or not",
       "http://a/x.yml",
       {"app", "--feed-url", ""},
       std::nullopt},
      {"option as the last argument leaves the env",
       "http://a/x.yml",
       {"app", "--feed-url"},
       "http://a/x.yml"},
      {"the next argument is taken whatever it is",
       std::nullopt,
       {"app", "--feed-url", "--debug"},
       "--debug"},
      {"joined form is not recognised",
       std::nullopt,
       {"app", "--feed-url=http://b/y.yml"},
       std::nullopt},
      {"the option is case-sensitive",
       std::nullopt,
       {"app", "--Feed-Url", "http://b/y.yml"},
       std::nullopt},
      {"empty env gives nothing", "", {"app"}, std::nullopt},
      {"env not valid text counts as unset", "http://a/\xff.yml", {"app"}, std::nullopt},
      {"nothing at all", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("FEED_URL", c.env);
    LogCapture log;
    EXPECT_EQ(get_feed_url_from_env(c.args), c.expected);
    const bool logged = c.env && c.env->find('\xff') == std::string::npos;
    if (logged) {
      EXPECT_TRUE(log.contains("[INFO][fetchwell] get feed url from env: " + *c.env + "\n"))
          << log.text();
    } else {
      EXPECT_FALSE(log.contains("get feed url from env")) << log.text();
    }
  }
}

TEST(FeedLocationMirror, BaseThenNamesAsGiven) {
  EXPECT_EQ(mirror_feed_url(kMirrorBaseUrl, "music", "player", "acme"),
            std::string(kMirrorBaseUrl) + "/config/mac/music/player/acme/latest-mac.yml");
  EXPECT_EQ(mirror_feed_url("https://m.example", "a b", "c/d", "\xC3\xA9"),
            "https://m.example/config/mac/a b/c/d/\xC3\xA9/latest-mac.yml");
}

}  // namespace
}  // namespace fetchwell
