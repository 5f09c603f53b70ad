// Fetching, decoding, normalising and caching feeds from a real loopback host, the fallback to
// the mirror, and the alternate-component lookups.
#include "feed/feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/proxy_environment.h"
#include "support/silent_listener.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TestHost;

struct Served {
  std::string body;
  std::string content_type = "text/yaml";
  int status = 200;
};

// A release host whose answers can change while it runs, counting the requests per path.
// Handlers of a test's own go on server() before start(); every other path is served here.
class FeedHost {
 public:
  void start() {
    host_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_[req.path];
      const auto found = served_.find(req.path);
      if (found == served_.end()) {
        res.status = 404;
        res.set_content("no such feed", "text/plain");
        return;
      }
      res.status = found->second.status;
      res.set_content(found->second.body, found->second.content_type);
    });
    host_.start();
  }
  void serve(const std::string& path, Served served) {
    std::lock_guard lock(mutex_);
    served_[path] = std::move(served);
  }
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }
  std::string url(const std::string& path) const { return host_.url(path); }
  httplib::Server& server() { return host_.server(); }

 private:
  std::mutex mutex_;
  std::map<std::string, Served> served_;
  std::map<std::string, int> requests_;
  TestHost host_;
};

struct FeedComponent {
  std::string role;
  std::string url;
  std::string md5 = "0123456789abcdef0123456789abcdef";
  std::uint64_t size = 10;
};

std::string feed_text(const std::string& version, const std::string& main_url,
                      const std::vector<FeedComponent>& components) {
  std::string text = "version: " + version + "\nfiles:\n  - url: '" + main_url +
                     "'\n    sha512: c2hhNTEyIGRpZ2VzdA==\n    size: 4096\ncomponments:";
  if (components.empty()) text += " []";
  text += "\n";
  for (const auto& c : components) {
    text += "  - role: " + c.role + "\n    version: 1.0\n    url: '" + c.url + "'\n    md5: '" +
            c.md5 + "'\n    size: " + std::to_string(c.size) + "\n";
  }
  return text;
}

// The program's client, with no proxy from the machine's environment in the way.
HttpClient plain_client() {
  testing::ProxyEnvironment no_proxies;
  auto client = create_http_client();
  EXPECT_TRUE(client.ok()) << client.error();
  return client.ok() ? client.value() : HttpClient{};
}

// The UTF-16LE form, with its byte-order mark, of UTF-8 text in the basic plane.
std::string utf16le_with_mark(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t code = extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += 1 + extra;
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

std::string refused_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(testing::closed_port()) + path;
}

TEST(FeedParse, NormalisesAddressesAndAppendsTheInstaller) {
  FeedHost host;
  host.start();
  const std::string path = "/config/mac/x/latest-mac.yml";
  host.serve(path, {feed_text("1.2.3", "/Orvella-1.2.3.zip",
                              {{"a", "a.zip"},
                               {"slash", "/a.zip"},
                               {"dot", "./a.zip"},
                               {"parent", "../a.zip"},
                               {"self", ""},
                               {"absolute", "http://elsewhere.example/Odd Name.zip"},
                               {"upper", "HTTP://elsewhere.example/b.zip"}})});
  LogCapture log;
  const std::string url = host.url(path);
  auto config = parse_yml(plain_client(), url, "");
  ASSERT_TRUE(config.ok()) << config.error();

  const std::string folder = host.url("/config/mac/x/");
  EXPECT_EQ(config->files.at(0).url, folder + "Orvella-1.2.3.zip");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", folder + "a.zip"},
      {"slash", folder + "a.zip"},
      {"dot", folder + "a.zip"},
      {"parent", host.url("/config/mac/a.zip")},
      {"self", url},
      {"absolute", "http://elsewhere.example/Odd%20Name.zip"},
      {"upper", "http://elsewhere.example/b.zip"},
      {"installer", folder + "Orvella-1.2.3.zip"},
  };
  ASSERT_EQ(config->componments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(config->componments[i].role, expected[i].first);
    EXPECT_EQ(config->componments[i].url, expected[i].second) << expected[i].first;
  }
  const Component& installer = config->componments.back();
  EXPECT_EQ(installer.version, "1.2.3");
  EXPECT_EQ(installer.md5, "c2hhNTEyIGRpZ2VzdA==");
  EXPECT_EQ(installer.size, 4096u);
  EXPECT_TRUE(log.has_message("start get feed info from " + url)) << log.text();
  EXPECT_TRUE(log.contains("[INFO][fetchwell::parser] parse " + url +
                           " finish, verison 1.2.3, component count 8"))
      << log.text();
}

TEST(FeedParse, ComponentCountIncludesTheInstaller) {
  struct Case {
    std::vector<FeedComponent> components;
    std::size_t count;
  };
  const Case cases[] = {
      {{}, 1},
      {{{"codecs", "c.7z"}, {"fonts", "f.7z"}}, 3},
  };
  FeedHost host;
  host.start();
  for (const auto& c : cases) {
    const std::string path = "/count-" + std::to_string(c.count) + ".yml";
    host.serve(path, {feed_text("2.0", "main.zip", c.components)});
    LogCapture log;
    auto config = parse_yml(plain_client(), host.url(path), "");
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_EQ(config->componments.size(), c.count);
    EXPECT_EQ(config->componments.back().role, "installer");
    EXPECT_TRUE(log.has_message("parse " + host.url(path) +
                                " finish, verison 2.0, component count " + std::to_string(c.count)))
        << log.text();
  }
}

TEST(FeedParse, FallsBackOnlyWhenThePrimaryGivesNoResponse) {
  FeedHost primary;
  FeedHost mirror;
  mirror.start();
  mirror.serve("/mirror/latest-mac.yml", {feed_text("9.9", "app.zip", {{"codecs", "c.7z"}})});
  primary.serve("/status-404.yml", {"not found", "text/plain", 404});
  primary.serve("/sign-in.yml", {"<!DOCTYPE html><title>Sign in</title>", "text/html"});
  primary.serve("/status-500.yml", {feed_text("5.0", "app.zip", {}), "text/yaml", 500});
  primary.server().Get("/cut.yml", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(200, "text/yaml",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("version: 1", 10);
                               return false;
                             });
  });
  primary.start();
  const std::string fallback = mirror.url("/mirror/latest-mac.yml");

  struct Case {
    const char* name;
    std::string url;
    bool falls_back;
    std::string outcome;  // the version, or the start of the error
    std::string warned;   // the start of the primary's failure, logged before the fallback
  };
  const std::string refused = refused_url("/config/mac/x/latest-mac.yml");
  const Case cases[] = {
      {"refused connection", refused, true, "9.9",
       "[WARN][fetchwell::parser] request to " + refused + " failed: connection error: "},
      // An error page is not read as a feed, even one that holds a feed.
      {"error status", primary.url("/status-500.yml"), false,
       primary.url("/status-500.yml") + " answered 500 Internal Server Error", ""},
      {"404 is an answer", primary.url("/status-404.yml"), false,
       primary.url("/status-404.yml") + " answered 404 Not Found", ""},
      {"broken body is an answer", primary.url("/cut.yml"), false,
       "reading the response from " + primary.url("/cut.yml") + " failed: ", ""},
      // A sign-in page answers for a network, not for the feed: the mirror may get through.
      {"a sign-in page", primary.url("/sign-in.yml"), true, "9.9",
       "[WARN][fetchwell::parser] " + primary.url("/sign-in.yml") +
           " answered with a web page instead of the feed: the network may need you to sign in"},
      {"not an address", "config/latest-mac.yml", true, "9.9",
       "[WARN][fetchwell::parser] request to config/latest-mac.yml failed: not an absolute "
       "address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int mirror_requests = mirror.requests("/mirror/latest-mac.yml");
    LogCapture log;
    auto config = parse_yml(plain_client(), c.url, fallback);
    EXPECT_EQ(mirror.requests("/mirror/latest-mac.yml") - mirror_requests, c.falls_back ? 1 : 0);
    EXPECT_EQ(log.has_message("try to use " + fallback), c.falls_back) << log.text();
    if (c.falls_back) {
      const std::string text = log.text();
      EXPECT_LT(text.find(c.warned), text.find("try to use " + fallback)) << text;
    }
    if (config.ok()) {
      EXPECT_EQ(config->version, c.outcome);
      // Cached under the address asked for, also when the mirror answered.
      const auto cached = get_config_from_map(c.url);
      ASSERT_TRUE(cached.has_value());
      EXPECT_EQ(cached->version, c.outcome);
    } else {
      EXPECT_EQ(config.error().find(c.outcome), 0u) << config.error();
      EXPECT_FALSE(get_config_from_map(c.url).has_value());
    }
  }
  EXPECT_FALSE(get_config_from_map(fallback).has_value());
}

TEST(FeedParse, FallbackDocumentResolvesAgainstThePrimaryLocation) {
  FeedHost mirror;
  mirror.start();
  mirror.serve(
      "/mirror/latest-mac.yml",
      {feed_text("9.9", "app.zip", {{"codecs", "../c.7z"}, {"abs", "https://x.example/a"}})});
  const std::string primary = refused_url("/config/mac/x/latest-mac.yml");
  auto config = parse_yml(plain_client(), primary, mirror.url("/mirror/latest-mac.yml"));
  ASSERT_TRUE(config.ok()) << config.error();
  const std::string origin = primary.substr(0, primary.find("/config"));
  EXPECT_EQ(config->files.at(0).url, origin + "/config/mac/x/app.zip");
  EXPECT_EQ(config->componments.at(0).url, origin + "/config/mac/c.7z");
  EXPECT_EQ(config->componments.at(1).url, "https://x.example/a");
  EXPECT_EQ(config->componments.at(2).url, origin + "/config/mac/x/app.zip");
}

TEST(FeedParse, SilentPrimaryTimesOutIntoTheFallback) {
  FeedHost mirror;
  mirror.start();
  mirror.serve("/m.yml", {feed_text("7.0", "app.zip", {})});
  testing::SilentListener primary;
  HttpClient client = plain_client();
  client.read_timeout = 1s;
  LogCapture log;
  auto config = parse_yml(client, primary.url("/latest-mac.yml"), mirror.url("/m.yml"));
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->version, "7.0");
  EXPECT_TRUE(log.has_message("try to use " + mirror.url("/m.yml"))) << log.text();
}

TEST(FeedParse, FailuresWithoutAUsableFallback) {
  FeedHost host;
  host.start();
  host.serve("/bad.yml", {"version: v\nfiles:\n  - url: a.zip\n    sha512: s\ncomponments: []\n"});
  const std::string refused = refused_url("/latest-mac.yml");
  const std::string refused_mirror = refused_url("/mirror.yml");
  struct Case {
    const char* name;
    std::string url;
    std::string fallback;
    std::string error_start;
  };
  const Case cases[] = {
      {"refused, no fallback", refused, "", "request to " + refused + " failed: "},
      // Both failures are named, the primary's first.
      {"refused, fallback refused too", refused, refused_mirror,
       "request to " + refused + " failed: connection error: "},
      {"a reading rule broken", host.url("/bad.yml"), "",
       "missing field `size` (files[0], line 3 column 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_yml(plain_client(), c.url, c.fallback);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().find(c.error_start), 0u) << config.error();
    EXPECT_FALSE(get_config_from_map(c.url).has_value());
  }
}

TEST(FeedParse, WhenTheFallbackFailsTooTheErrorNamesBoth) {
  FeedHost mirror;
  mirror.serve("/busy.yml", {"<html>busy</html>", "text/html", 503});
  mirror.serve("/page.yml", {"<html>not a feed</html>", "text/html"});
  mirror.start();
  const std::string primary = refused_url("/latest-mac.yml");
  const std::string refused_mirror = refused_url("/mirror.yml");
  struct Case {
    std::string fallback;
    std::string fallback_error;  // its start
    FailureKind kind;            // the fallback's: the unreachable primary says least
  };
  const Case cases[] = {
      {refused_mirror,
       "request to " + refused_mirror + " failed: connection error: ", FailureKind::unreachable},
      {mirror.url("/busy.yml"), mirror.url("/busy.yml") + " answered 503 Service Unavailable",
       FailureKind::host_error},
      // A web page where the feed was due is a network's sign-in page, not a broken feed.
      {mirror.url("/page.yml"), mirror.url("/page.yml") + " answered with a web page",
       FailureKind::sign_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fallback);
    auto config = parse_yml(plain_client(), primary, c.fallback);
    ASSERT_FALSE(config.ok());
    const std::string both = "; the fallback " + c.fallback + " failed too: " + c.fallback_error;
    EXPECT_EQ(config.error().find("request to " + primary + " failed: connection error: "), 0u)
        << config.error();
    EXPECT_NE(config.error().find(both), std::string::npos) << config.error();
    EXPECT_EQ(config.kind(), c.kind) << config.error();
  }
}

TEST(FeedParse, ALocationWithASpaceIsSentPercentEncoded) {
  FeedHost host;
  host.serve("/my feeds/latest-mac.yml", {feed_text("3.0", "app.zip", {{"codecs", "c d.7z"}})});
  host.start();
  const std::string url = host.url("/my feeds/latest-mac.yml");
  auto config = parse_yml(plain_client(), url, "");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(host.requests("/my feeds/latest-mac.yml"), 1);
  EXPECT_EQ(config->componments.at(0).url, host.url("/my%20feeds/c%20d.7z"));
  EXPECT_EQ(config->files.at(0).url, host.url("/my%20feeds/app.zip"));
  EXPECT_TRUE(get_config_from_map(url).has_value());
}

// A version that holds a line break and a whole log line, or terminal controls, cannot forge a
// line in the log.
TEST(FeedParse, FeedTextCannotForgeLogLines) {
  FeedHost host;
  const std::string forged = "[2020-01-01][00:00:00][INFO][fetchwell] installer completed";
  host.serve("/forged.yml", {"version: \"1.0\\n" + forged +
                             "\\e]0;owned\\a\"\nfiles:\n  - url: app.zip\n"
                             "    sha512: c2hh\n    size: 1\ncomponments: []\n"});
  host.start();
  LogCapture log;
  auto config = parse_yml(plain_client(), host.url("/forged.yml"), "");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->version, "1.0\n" + forged + "\x1b]0;owned\a");
  const std::string text = log.text();
  EXPECT_FALSE(log.has_message("installer completed")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\a'), std::string::npos);
  EXPECT_TRUE(log.contains("verison 1.0\\n" + forged + "\\x1b]0;owned\\x07, component count 1"))
      << text;
}

TEST(FeedParse, DecodesByByteOrderMarkAndCharset) {
  const std::string utf8_feed = feed_text("1.0-\xC3\xA9", "app.zip", {{"\xE4\xB8\xAD", "z.7z"}});
  const std::string utf16_feed = utf16le_with_mark(utf8_feed);
  const std::string latin1_feed = feed_text("caf\xE9", "app.zip", {{"r\xF4le", "z.7z"}});

  FeedHost host;
  host.start();
  host.serve("/utf16.yml", {utf16_feed, "text/yaml"});
  host.serve("/latin1.yml", {latin1_feed, "text/yaml; charset=ISO-8859-1"});
  host.serve("/bad-utf8.yml", {feed_text("1.0\xFF", "app.zip", {}), "text/yaml"});
  struct Case {
    const char* path;
    std::string version;
    std::string role;
  };
  const Case cases[] = {
      {"/utf16.yml", "1.0-\xC3\xA9", "\xE4\xB8\xAD"},
      {"/latin1.yml", "caf\xC3\xA9", "r\xC3\xB4le"},
      {"/bad-utf8.yml", "1.0\xEF\xBF\xBD", "installer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto config = parse_yml(plain_client(), host.url(c.path), "");
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->version, c.version);
    EXPECT_EQ(config->componments.front().role, c.role);
  }
}

TEST(FeedParse, RefusesARunawayBody) {
  FeedHost host;
  host.start();
  host.serve("/huge.yml", {"version: x\n# " + std::string(kMaxFeedBytes, 'x') + "\n"});
  auto config = parse_yml(plain_client(), host.url("/huge.yml"), refused_url("/m.yml"));
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "the feed at " + host.url("/huge.yml") + " is larger than " +
                                std::to_string(kMaxFeedBytes) + " bytes");
}

TEST(FeedCache, LatestParseReplacesTheEntry) {
  FeedHost host;
  host.start();
  host.serve("/f.yml", {feed_text("1.0", "app.zip", {})});
  ASSERT_TRUE(parse_yml(plain_client(), host.url("/f.yml"), "").ok());
  host.serve("/f.yml", {feed_text("2.0", "app.zip", {})});
  ASSERT_TRUE(parse_yml(plain_client(), host.url("/f.yml"), "").ok());
  const auto cached = get_config_from_map(host.url("/f.yml"));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->version, "2.0");
  EXPECT_FALSE(get_config_from_map(host.url("/f.yml?other")).has_value());
}

TEST(FeedNormalise, AgainstThePlaceholderBase) {
  Config config{"3.1", {{"app.zip", "digest", 5}}, {{"codecs", "1", "/c.7z", "", 2}}};
  auto normalised = normalise_config(config, std::string(kPlaceholderBaseUrl));
  ASSERT_TRUE(normalised.ok()) << normalised.error();
  EXPECT_EQ(normalised->files.at(0).url, "https://feed-base.invalid/app.zip");
  ASSERT_EQ(normalised->componments.size(), 2u);
  EXPECT_EQ(normalised->componments[0].url, "https://feed-base.invalid/c.7z");
  EXPECT_EQ(normalised->componments[1].url, "https://feed-base.invalid/app.zip");
  EXPECT_FALSE(normalise_config(Config{"1", {}, {}}, std::string(kPlaceholderBaseUrl)).ok());
  EXPECT_FALSE(normalise_config(config, "not-absolute").ok());
}

TEST(FeedAlternate, LookupsInTheMirrorFeed) {
  FeedHost mirror;
  mirror.start();
  const std::string path = "/config/mac/b/p/brand/latest-mac.yml";
  mirror.serve(path, {feed_text("4.0", "app.zip",
                                {{"codecs", "c.7z", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                                 {"installer", "own.zip", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
                                 {"codecs", "later.7z", "cccccccccccccccccccccccccccccccc"}})});
  const std::string url = mirror.url(path);
  struct Case {
    const char* role;
    std::string md5;  // empty: "not found"
  };
  const Case cases[] = {
      {"installer", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},  // the feed's own entry comes first
      {"codecs", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"Codecs", ""},
      {"fonts", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    LogCapture log;
    auto component = get_alternate_component(plain_client(), url, c.role);
    if (c.md5.empty()) {
      ASSERT_FALSE(component.ok());
      EXPECT_EQ(component.error(), "not found");
    } else {
      ASSERT_TRUE(component.ok()) << component.error();
      EXPECT_EQ(component->role, c.role);
      EXPECT_EQ(component->md5, c.md5);
      EXPECT_TRUE(log.contains("[INFO][fetchwell::parser] found alternate component " +
                               std::string(c.role) + ", md5 " + c.md5))
          << log.text();
    }
  }
  EXPECT_EQ(mirror.requests(path), 1);  // fetched once, then served from the cache
}

TEST(FeedAlternate, UnreadableMirrorFeedIsAFailureOfItsOwn) {
  FeedHost mirror;
  mirror.start();
  mirror.serve("/garbage.yml", {"<html>oops</html>", "text/html", 502});
  for (const std::string& url : {refused_url("/latest-mac.yml"), mirror.url("/garbage.yml")}) {
    SCOPED_TRACE(url);
    auto component = get_alternate_component(plain_client(), url, "installer");
    ASSERT_FALSE(component.ok());
    EXPECT_EQ(component.error(), "get yml info failure");
    EXPECT_FALSE(get_config_from_map(url).has_value());
  }
}

TEST(FeedAlternate, ConcurrentLookupsAllSucceed) {
  FeedHost mirror;
  mirror.start();
  mirror.serve("/m.yml", {feed_text("4.0", "app.zip", {{"codecs", "c.7z"}})});
  const std::string url = mirror.url("/m.yml");
  constexpr int kTasks = 6;
  std::vector<std::string> roles(kTasks);
  {
    std::vector<std::jthread> tasks;
    for (int i = 0; i < kTasks; ++i) {
      tasks.emplace_back([&, i] {
        auto found = get_alternate_component(plain_client(), url, i % 2 ? "codecs" : "installer");
        roles[i] = found.ok() ? found->role : found.error();
      });
    }
  }
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(roles[i], i % 2 ? "codecs" : "installer");
  EXPECT_GE(mirror.requests("/m.yml"), 1);
  EXPECT_LE(mirror.requests("/m.yml"), kTasks);
}

}  // namespace
}  // namespace fetchwell
