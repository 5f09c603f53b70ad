// A proxy address's credentials: taken out of it decoded, for libcurl to log in with, and
// written "***" wherever the address is named.
#include "net/proxy_login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

TEST(ProxyLogin, MaskingHidesUserAndPasswordEvenInAddressesNoParserTakes) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://alice:s3cret@proxy:3128", "http://***:***@proxy:3128"},
      {"http://alice@proxy:3128/", "http://***@proxy:3128/"},
      {"http://proxy:3128", "http://proxy:3128"},
      // An @ in the password, unescaped: the last @ of the authority ends the credentials.
      {"http://alice:p@ss@proxy:3128", "http://***:***@proxy:3128"},
      // An @ after the authority is not a credential's.
      {"http://proxy:3128/path@x", "http://proxy:3128/path@x"},
      {"alice:s3cret@proxy:3128", "***:***@proxy:3128"},
      {"http://al ice:s3 cret@bad host", "http://***:***@bad host"},
  };
  for (const auto& [address, masked] : cases) {
    EXPECT_EQ(mask_credentials(address), masked) << address;
  }
}

}  // namespace
}  // namespace fetchwell
