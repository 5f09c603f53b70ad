// The proxy rule as the web engine is given it: for every address the proxy the HTTP client
// takes for it (http_client_test.cpp), in the engine's terms.
#include "net/proxy_rule.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/proxy_environment.h"

namespace fetchwell {
namespace {

// Sets proxy environment variables, reads them into a rule with read_proxy_rule and checks how
// web_proxy_settings restates that rule for the web engine. Each table row holds the variables and
// the four settings expected from them. In these rows a direct result leaves the other three
// settings empty, and a default proxy never appears together with scheme proxies. The variables
// must be in place before the rule is read.
TEST(WebProxySettings, FollowTheRuleOfTheHttpClient) {
  using SchemeProxies = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool direct;
    std::string default_proxy;
    SchemeProxies scheme_proxies;
    std::vector<std::string> ignore_hosts;
  };
  const Case cases[] = {
      {"nothing set: no proxy at all", {}, true, "", {}, {}},
      {"only empty or blank values: no proxy at all",
       {{"HTTP_PROXY", ""}, {"https_proxy", " "}, {"ALL_PROXY", ""}, {"NO_PROXY", ""}},
       true,
       "",
       {},
       {}},
      {"only HTTP_PROXY: plain HTTP through it, the rest direct",
       {{"HTTP_PROXY", "127.0.0.1:3128"}},
       false,
       "",
       {{"http", "http://127.0.0.1:3128"}},
       {}},
      {"both cases set: the upper-case one",
       {{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
       false,
       "",
       {{"http", "http://upper:1"}},
       {}},
      {"a scheme proxy set: ALL_PROXY is not consulted, NO_PROXY is",
       {{"http_proxy", "http://plain:1"},
        {"HTTPS_PROXY", "socks5h://tunnel:1080"},
        {"ALL_PROXY", "http://all:3"},
        {"NO_PROXY", "plain"}},
       false,
       "",
       {{"http", "http://plain:1"}, {"https", "socks5://tunnel:1080"}},
       {"plain"}},
      {"ALL_PROXY for every scheme but the listed hosts",
       {{"all_proxy", "http://all:3"}, {"NO_PROXY", " localhost, .example.com,,10.0.0.0/8 "}},
       false,
       "http://all:3",
       {},
       {"localhost", ".example.com", "10.0.0.0/8"}},
      {"a NO_PROXY of just \"*\": no proxy at all",
       {{"ALL_PROXY", "http://all:3"}, {"no_proxy", " * "}},
       true,
       "",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ProxyEnvironment env(c.env);
    auto rule = read_proxy_rule();
    // An assertion, because value() is used next; a failed read ends the test and the remaining
    // rows do not run.
    ASSERT_TRUE(rule.ok()) << rule.error();
    const WebProxySettings web = web_proxy_settings(rule.value());
    EXPECT_EQ(web.direct, c.direct);
    EXPECT_EQ(web.default_proxy, c.default_proxy);
    // Vectors compare in order, so http has to come before https.
    EXPECT_EQ(web.scheme_proxies, c.scheme_proxies);
    EXPECT_EQ(web.ignore_hosts, c.ignore_hosts);
  }
}

}  // namespace
}  // namespace fetchwell
