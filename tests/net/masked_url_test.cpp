// A proxy's password never shows: every text that names a proxy masks it.
#include "net/masked_url.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

TEST(MaskedUrl, HidesThePasswordOnly) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://ann:secret@proxy:3128", "http://ann:***@proxy:3128"},
      {"http://ann:secret@proxy:3128/", "http://ann:***@proxy:3128/"},
      {"socks5h://ann:s%40cret@[::1]:1080", "socks5h://ann:***@[::1]:1080"},
      // A password with an unescaped "@" of its own: the last "@" ends the user information.
      {"http://ann:p@ss@proxy:3128", "http://ann:***@proxy:3128"},
      {"http://ann:@proxy:3128", "http://ann:***@proxy:3128"},
      {"ann:secret@proxy:3128", "ann:***@proxy:3128"},
      {"PAC http://ann:secret@pac.example/proxy.pac", "PAC http://ann:***@pac.example/proxy.pac"},
      // Nothing to hide: a user without a password, no user, an "@" after the authority.
      {"http://ann@proxy:3128", "http://ann@proxy:3128"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host:1?x=a:b@c", "http://host:1?x=a:b@c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(masked_url(c.url), c.shown);
  }
}

}  // namespace
}  // namespace fetchwell
