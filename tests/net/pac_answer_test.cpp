// The answers of PAC scripts and of the system's settings, as the requests take them.
#include "net/pac_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

using Uris = std::vector<std::string>;

TEST(PacAnswer, EveryEntryTypeInItsOrder) {
  struct Case {
    const char* answer;
    Uris uris;
  };
  const Case cases[] = {
      {"PROXY a:3128; PROXY b:3128; DIRECT", {"http://a:3128", "http://b:3128", "direct://"}},
      {"HTTPS secure:443", {"https://secure:443"}},
      {"SOCKS s:1080", {"socks://s:1080"}},
      {"SOCKS4 s:1080", {"socks4://s:1080"}},
      {"SOCKS5 s:1080; DIRECT", {"socks5://s:1080", "direct://"}},
      {"HTTP h:80", {"http://h:80"}},
      {"DIRECT", {"direct://"}},
      {"direct", {"direct://"}},
      {"proxy lower:1", {"http://lower:1"}},
      {"  PROXY   a:1  ;PROXY b:2;  ;DIRECT  ", {"http://a:1", "http://b:2", "direct://"}},
      {"PROXY\ta:1;\tDIRECT", {"http://a:1", "direct://"}},
      {"", {"direct://"}},
      {"   ", {"direct://"}},
      // What is not an entry PAC knows, or lacks its address, is left out.
      {"PROXY; DIRECT", {"direct://"}},
      {"QUIC q:443; PROXY a:1", {"http://a:1"}},
      {"DIRECT extra", {}},
      {"PROXY [::1]:3128", {"http://[::1]:3128"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.answer + "\"");
    EXPECT_EQ(pac_answer_uris(c.answer), c.uris);
  }
}

TEST(PacAnswer, SystemUrisAsLibcurlTakesThem) {
  struct Case {
    const char* uri;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"direct://", ""},
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"https://p:443", "https://p:443"},
      {"socks://s:1080", "socks5h://s:1080"},
      {"socks5://s:1080", "socks5h://s:1080"},
      {"socks4://s:1080", "socks4://s:1080"},
      {"socks4a://s:1080", "socks4a://s:1080"},
      {"HTTP://Up:1", "http://Up:1"},
      {"http://ann:secret@p:3128", "http://ann:secret@p:3128"},
      {"use-proxy:", std::nullopt},
      {"ftp://f:21", std::nullopt},
      {"http://", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(curl_proxy_of(c.uri), c.proxy);
  }
}

}  // namespace
}  // namespace fetchwell
