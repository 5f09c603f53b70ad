// The exceptions of NO_PROXY (and of the system's settings), read as the common tools read them.
#include "net/no_proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace fetchwell {
namespace {

TEST(NoProxy, NamesAddressesRangesAndPorts) {
  struct Case {
    const char* exceptions;
    const char* host;
    int port;
    bool exempt;
  };
  const Case cases[] = {
      {"", "example.com", 80, false},
      {"example.com", "example.com", 80, true},
      {"example.com", "www.example.com", 80, true},
      {"example.com", "notexample.com", 80, false},
      {"example.com", "example.com.evil", 80, false},
      {".example.com", "example.com", 80, true},
      {".example.com", "a.b.example.com", 80, true},
      {"*.example.com", "www.example.com", 80, true},
      {"*.example.com", "wwwexample.com", 80, false},
      {"EXAMPLE.com", "www.Example.COM", 80, true},
      {"example.com.", "example.com", 80, true},
      {"example.com", "example.com.", 80, true},
      {"*", "anything.test", 443, true},
      {"other.test, *", "anything.test", 443, true},
      {" other.test ,, internal.test ", "build.internal.test", 80, true},
      {"other.test internal.test", "internal.test", 80, true},
      {"10.1.2.3", "10.1.2.3", 80, true},
      {"10.1.2.3", "10.1.2.4", 80, false},
      {"10.0.0.0/8", "10.200.3.4", 80, true},
      {"10.0.0.0/8", "11.0.0.1", 80, false},
      {"192.168.1.0/24", "192.168.1.77", 80, true},
      {"192.168.1.0/24", "192.168.2.1", 80, false},
      {"0.0.0.0/0", "8.8.8.8", 80, true},
      {"10.0.0.0/8", "ten.example", 80, false},
      {"::1", "::1", 80, true},
      {"::1", "[::1]", 80, true},
      {"[::1]", "::1", 80, true},
      {"::1", "::2", 80, false},
      {"fd00::/8", "[fd12:3456::1]", 443, true},
      {"fd00::/8", "fe80::1", 443, false},
      {"fd00::/8", "10.0.0.1", 443, false},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"127.0.0.1:3000", "127.0.0.1", 3000, true},
      {"127.0.0.1:3000", "127.0.0.1", 3001, false},
      {"[::1]:8080", "::1", 8080, true},
      {"[::1]:8080", "::1", 80, false},
      {"localhost", "localhost", 80, true},
      {"localhost", "127.0.0.1", 80, false},
      {"10.0.0.0/33", "10.0.0.1", 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.exceptions + "\" " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(no_proxy_matches(c.exceptions, c.host, c.port), c.exempt);
  }
}

}  // namespace
}  // namespace fetchwell
