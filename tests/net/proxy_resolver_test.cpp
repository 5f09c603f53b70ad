// The one resolver of the run: which source speaks for an address, how often the system is
// asked, and the failover along the answer's list with real requests to loopback proxies. The
// system's settings are a stand-in here (the seam the platform's sources plug into); the real
// ones are tried by the whole program (managed_networks_test.cpp).
#include "net/proxy_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "net/pac_answer.h"
#include "support/forward_proxy.h"
#include "support/proxy_environment.h"
#include "support/squid_proxy.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;

// System settings that answer `pac` for every address, as a PAC script would, and count the
// addresses they were asked about.
struct StandInSystem {
  std::string pac;
  std::string source = "PAC http://pac.test/proxy.pac";
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

  SystemProxyLookup lookup() const {
    return [pac = pac, source = source, asked = asked](const std::string& url) {
      asked->push_back(url);
      return std::optional<SystemProxyAnswer>({pac_answer_uris(pac), source});
    };
  }
};

std::shared_ptr<ProxyResolver> resolver_of(std::optional<std::string> command_line,
                                           const SystemProxyLookup& system) {
  auto resolver = ProxyResolver::create({std::move(command_line), read_proxy_rule(), system});
  EXPECT_TRUE(resolver.ok()) << resolver.error();
  return resolver.ok() ? resolver.value() : nullptr;
}

Result<std::string> get(const std::shared_ptr<ProxyResolver>& resolver, const std::string& url) {
  HttpClient client;
  client.proxies = resolver;
  Request request(client, url);
  std::string body;
  auto status = request.perform([&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!status) return status.failure();
  return body;
}

TEST(ProxyResolver, TheFirstSourceThatSpeaksWins) {
  struct Case {
    const char* name;
    std::optional<std::string> command_line;
    std::map<std::string, std::string> env;
    const char* url;
    std::vector<std::string> proxies;
    const char* source;
    bool system_asked;
  };
  const Case cases[] = {
      {"--proxy before everything",
       "http://cmd:1",
       {{"HTTP_PROXY", "http://env:2"}},
       "http://release.test/feed.yml",
       {"http://cmd:1"},
       "command line",
       false},
      {"--proxy without a scheme is an http proxy",
       "cmd:1",
       {},
       "https://r.test/",
       {"http://cmd:1"},
       "command line",
       false},
      {"--proxy direct with a proxy variable set",
       "direct",
       {{"HTTP_PROXY", "http://env:2"}, {"ALL_PROXY", "http://env:3"}},
       "http://release.test/feed.yml",
       {""},
       "command line",
       false},
      {"the environment before the system",
       std::nullopt,
       {{"http_proxy", "http://env:2"}},
       "http://release.test/feed.yml",
       {"http://env:2"},
       "environment",
       false},
      {"NO_PROXY naming the host exempts it from HTTP_PROXY",
       std::nullopt,
       {{"HTTP_PROXY", "http://env:2"}, {"NO_PROXY", ".test"}},
       "http://release.test/feed.yml",
       {""},
       "environment",
       false},
      {"NO_PROXY exempts from HTTPS_PROXY by address range and port",
       std::nullopt,
       {{"HTTPS_PROXY", "http://env:2"}, {"no_proxy", "other.test,10.0.0.0/8:8443"}},
       "https://10.1.2.3:8443/feed.yml",
       {""},
       "environment",
       false},
      {"only an HTTPS proxy: plain HTTP direct, and the system is not asked",
       std::nullopt,
       {{"HTTPS_PROXY", "http://env:2"}},
       "http://release.test/feed.yml",
       {""},
       "environment",
       false},
      {"nothing set: the system's whole list",
       std::nullopt,
       {},
       "http://release.test/feed.yml",
       {"http://sys:3", "socks5h://sys:4", ""},
       "PAC http://pac.test/proxy.pac",
       true},
      {"a NO_PROXY alone does not speak",
       std::nullopt,
       {{"NO_PROXY", "*"}},
       "http://release.test/feed.yml",
       {"http://sys:3", "socks5h://sys:4", ""},
       "PAC http://pac.test/proxy.pac",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProxyEnvironment env(c.env);
    StandInSystem system{"PROXY sys:3; SOCKS5 sys:4; DIRECT"};
    auto resolver = resolver_of(c.command_line, system.lookup());
    ASSERT_TRUE(resolver);
    const ProxyRoute route = resolver->route_for(c.url);
    EXPECT_EQ(route.proxies, c.proxies);
    EXPECT_EQ(route.source, c.source);
    EXPECT_EQ(!system.asked->empty(), c.system_asked);
  }
}

TEST(ProxyResolver, RefusesACommandLineProxyThatIsNoProxyAddress) {
  testing::ProxyEnvironment env;
  for (const char* value : {"not a proxy", "ftp://p:21", "http://ann:secret@p:1/path"}) {
    SCOPED_TRACE(value);
    auto resolver = ProxyResolver::create({value, read_proxy_rule(), {}});
    ASSERT_FALSE(resolver.ok());
    EXPECT_EQ(resolver.error().find("invalid proxy address in --proxy: "), 0u) << resolver.error();
    EXPECT_EQ(resolver.kind(), FailureKind::usage);
    EXPECT_EQ(resolver.error().find("secret"), std::string::npos) << resolver.error();
  }
}

TEST(ProxyResolver, AsksTheSystemOncePerSchemeHostAndPortForTheRun) {
  testing::ProxyEnvironment env;
  StandInSystem system{"PROXY sys:3"};
  auto resolver = resolver_of(std::nullopt, system.lookup());
  ASSERT_TRUE(resolver);
  for (const char* url :
       {"http://a.test/feed.yml", "http://a.test/app.zip?x=1", "http://A.test:80/part1.zip",
        "http://a.test:81/", "https://a.test/", "https://a.test:443/other", "http://b.test/"}) {
    EXPECT_EQ(resolver->route_for(url).proxies, std::vector<std::string>{"http://sys:3"}) << url;
  }
  EXPECT_EQ(*system.asked, (std::vector<std::string>{"http://a.test/feed.yml", "http://a.test:81/",
                                                     "https://a.test/", "http://b.test/"}));
}

// A plain loopback origin that says who reached it.
struct Origin {
  testing::TestHost host;
  std::atomic<int> requests{0};
  Origin() {
    host.server().Get("/feed.yml", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("feed", "text/plain");
    });
    host.start();
  }
  std::string url() const { return host.url("/feed.yml"); }
};

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST(ProxyFailover, TriesTheListInOrderAndSkipsADeadProxyForTheRest) {
  testing::ProxyEnvironment env;
  testing::LogCapture log;
  Origin origin;
  testing::ForwardProxy second;
  testing::ForwardProxy third;
  const int dead = testing::closed_port();
  StandInSystem system{"PROXY " + loopback(dead) + "; PROXY " + loopback(second.port()) +
                       "; PROXY " + loopback(third.port()) + "; DIRECT"};
  auto resolver = resolver_of(std::nullopt, system.lookup());
  ASSERT_TRUE(resolver);

  for (int i = 0; i < 3; ++i) {
    auto body = get(resolver, origin.url());
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(body.value(), "feed");
  }
  EXPECT_EQ(second.targets().size(), 3u);
  EXPECT_TRUE(third.targets().empty());
  EXPECT_EQ(origin.requests, 3);
  EXPECT_TRUE(resolver->is_dead("http://" + loopback(dead)));
  int dead_lines = 0;
  int support_lines = 0;
  for (const auto& line : log.lines()) {
    dead_lines +=
        line.find("proxy http://" + loopback(dead) + " cannot be reached") != std::string::npos;
    support_lines +=
        line.find("[INFO][fetchwell] 127.0.0.1: through http://" + loopback(second.port()) +
                  " (from PAC http://pac.test/proxy.pac)") != std::string::npos;
  }
  EXPECT_EQ(dead_lines, 1) << log.text();
  EXPECT_EQ(support_lines, 1) << log.text();
}

TEST(ProxyFailover, DirectInTheListMeansDirect) {
  testing::ProxyEnvironment env;
  testing::LogCapture log;
  Origin origin;
  StandInSystem system{"PROXY " + loopback(testing::closed_port()) + "; DIRECT", "system settings"};
  auto resolver = resolver_of(std::nullopt, system.lookup());
  ASSERT_TRUE(resolver);
  auto body = get(resolver, origin.url());
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(origin.requests, 1);
  EXPECT_TRUE(log.has_message("127.0.0.1: direct (from system settings)")) << log.text();
}

// --proxy direct and NO_PROXY with real requests: a proxy variable names a dead proxy, and the
// request still arrives, straight at the origin.
TEST(ProxyFailover, DirectFromTheCommandLineOrNoProxyReachesTheOriginItself) {
  struct Case {
    const char* name;
    std::optional<std::string> command_line;
    std::map<std::string, std::string> env;
    const char* logged;
  };
  const std::string dead = "http://" + loopback(testing::closed_port());
  const Case cases[] = {
      {"--proxy direct",
       "direct",
       {{"HTTP_PROXY", dead}, {"ALL_PROXY", dead}},
       "127.0.0.1: direct (from command line)"},
      {"NO_PROXY naming the host",
       std::nullopt,
       {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}},
       "127.0.0.1: direct (from environment)"},
      {"NO_PROXY naming its range",
       std::nullopt,
       {{"http_proxy", dead}, {"no_proxy", "10.0.0.0/8, 127.0.0.0/8"}},
       "127.0.0.1: direct (from environment)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProxyEnvironment env(c.env);
    testing::LogCapture log;
    Origin origin;
    auto resolver = resolver_of(c.command_line, StandInSystem{"PROXY " + dead}.lookup());
    ASSERT_TRUE(resolver);
    auto body = get(resolver, origin.url());
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(origin.requests, 1);
    EXPECT_TRUE(log.has_message(c.logged)) << log.text();
  }
}

// A proxy that takes no connection costs the connect limit once: the later requests of the run
// go straight to the next entry.
TEST(ProxyFailover, AProxyThatDoesNotAnswerCostsSecondsOnceNotPerRequest) {
  testing::ProxyEnvironment env;
  testing::LogCapture log;
  Origin origin;
  testing::SilentPort silent;
  testing::ForwardProxy live;
  StandInSystem system{"PROXY " + loopback(silent.port()) + "; PROXY " + loopback(live.port())};
  auto resolver = resolver_of(std::nullopt, system.lookup());
  ASSERT_TRUE(resolver);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    auto body = get(resolver, origin.url());
    ASSERT_TRUE(body.ok()) << body.error();
  }
  // Four requests that each waited out the silent proxy would take 12 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
  EXPECT_EQ(live.targets().size(), 4u);
  EXPECT_TRUE(resolver->is_dead("http://" + loopback(silent.port())));
}

TEST(ProxyFailover, EveryProxyFailingIsUnreachableAndNamesThemWithoutPasswords) {
  testing::ProxyEnvironment env;
  testing::LogCapture log;
  Origin origin;
  const std::string first = "http://ann:secret@" + loopback(testing::closed_port());
  const std::string second = "http://" + loopback(testing::closed_port());
  auto resolver = resolver_of(std::nullopt, [&](const std::string&) {
    return std::optional<SystemProxyAnswer>({{first, second}, "system settings"});
  });
  ASSERT_TRUE(resolver);
  // Twice: once all are dead, they are all tried again rather than none.
  for (int i = 0; i < 2; ++i) {
    auto body = get(resolver, origin.url());
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.kind(), FailureKind::unreachable);
    EXPECT_NE(body.error().find("no proxy could be reached (tried http://ann:***@" +
                                first.substr(first.find('@') + 1) + ", " + second + ")"),
              std::string::npos)
        << body.error();
    EXPECT_EQ(body.error().find("secret"), std::string::npos) << body.error();
  }
  EXPECT_EQ(origin.requests, 0);
  EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
}

// A host name that only squid resolves: the request can only have arrived through it.
TEST(ProxyFailover, ReachesAHostOnlyTheProxyKnowsThroughRealSquid) {
  if (!testing::SquidProxy::available()) GTEST_SKIP() << "squid is not installed";
  testing::ProxyEnvironment env;
  testing::LogCapture log;
  Origin origin;
  testing::SquidProxy squid({"release.fetchwell.test"});
  StandInSystem system{"PROXY " + loopback(testing::closed_port()) + "; PROXY " +
                       loopback(squid.port()) + "; DIRECT"};
  auto resolver = resolver_of(std::nullopt, system.lookup());
  ASSERT_TRUE(resolver);
  const std::string url =
      "http://release.fetchwell.test:" + std::to_string(origin.host.port()) + "/feed.yml";
  auto body = get(resolver, url);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), "feed");
  EXPECT_TRUE(squid.wait_for_request("GET " + url, 10s));
  EXPECT_TRUE(log.has_message("release.fetchwell.test: through http://" + loopback(squid.port()) +
                              " (from PAC http://pac.test/proxy.pac)"))
      << log.text();
}

}  // namespace
}  // namespace fetchwell
