// A proxy address's credentials, taken out of it decoded for libcurl to log in with; and
// requests that log in to a real squid, for plain-HTTP addresses and for the tunnels of HTTPS
// ones, a refused login naming the proxy with its password masked.
#include "net/proxy_login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/http_request.h"
#include "net/masked_url.h"
#include "net/proxy_resolver.h"
#include "support/login_proxy.h"
#include "support/test_support.h"
#include "support/tls_host.h"

namespace fetchwell {
namespace {

TEST(ProxyLogin, TheAddressLosesItsCredentialsAndTheyArePercentDecoded) {
  struct Case {
    std::string proxy;
    std::string address;
    std::optional<std::string> user;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128", std::nullopt, std::nullopt},
      {"http://alice:s3cret@proxy.corp:8080", "http://proxy.corp:8080", "alice", "s3cret"},
      {"http://CORP%5Calice:p%40ss%3Aw%25rd@proxy.corp:8080/", "http://proxy.corp:8080",
       "CORP\\alice", "p@ss:w%rd"},
      {"http://alice@proxy.corp:8080", "http://proxy.corp:8080", "alice", std::nullopt},
      {"https://alice:pw@[::1]:3129", "https://[::1]:3129", "alice", "pw"},
      {"socks5h://bob:pw@127.0.0.1:1080", "socks5h://127.0.0.1:1080", "bob", "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const ProxyLogin login = split_proxy_login(c.proxy);
    EXPECT_EQ(login.address, c.address);
    EXPECT_EQ(login.user, c.user);
    EXPECT_EQ(login.password, c.password);
  }
}

TEST(ProxyLogin, RequestsLogInForPlainAddressesAndForTunnelsAndARefusalIsNoTransientFailure) {
  if (!testing::LoginProxy::available()) GTEST_SKIP() << "squid is not installed";
  testing::LoginProxySettings settings;
  settings.users = {{"alice", "s3cret"}};
  testing::LoginProxy squid(settings);
  ASSERT_TRUE(squid.started()) << squid.why();
  testing::TestHost plain;
  plain.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  plain.start();
  testing::TlsHost tls("IP:127.0.0.1");
  tls.server().Get("/a", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tunnelled", "text/plain");
  });
  tls.start();

  struct Case {
    const char* name;
    std::string password;  // "" for no credentials at all
    bool logged_in;
  };
  const Case cases[] = {
      {"the right password", "s3cret", true},
      {"a wrong password", "wrong", false},
      {"no credentials", "", false},
  };
  for (const Case& c : cases) {
    for (const bool https : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (https ? ", HTTPS" : ", plain HTTP"));
      const std::string proxy = c.password.empty() ? squid.url() : squid.url("alice", c.password);
      ProxyRule rule;
      (https ? rule.https : rule.http) = proxy;
      auto resolver = ProxyResolver::create({std::nullopt, rule, {}});
      ASSERT_TRUE(resolver.ok()) << resolver.error();
      HttpClient client;
      client.proxies = resolver.value();
      client.ca_file = tls.ca_file().string();
      Request request(client, https ? tls.url("/a") : plain.url("/a"));
      std::string body;
      auto status = request.perform([&](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
      if (c.logged_in) {
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(status.value(), 200);
        EXPECT_EQ(body, https ? "tunnelled" : "plain");
        continue;
      }
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.kind(), FailureKind::proxy_login) << status.error();
      EXPECT_EQ(request.failure(), RequestFailure::kPermanent);
      EXPECT_NE(status.error().find("the proxy at " + masked_url(proxy)), std::string::npos)
          << status.error();
      EXPECT_EQ(status.error().find(c.password.empty() ? "s3cret" : c.password), std::string::npos)
          << status.error();
      // The proxy's own page is not the body of the answer asked for.
      EXPECT_EQ(body.find("Cache Access Denied"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace fetchwell
