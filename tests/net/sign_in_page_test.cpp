// Telling a network's sign-in page from the feed or archive that was asked for.
#include "net/sign_in_page.h"

#include <gtest/gtest.h>

#include <string>

namespace fetchwell {
namespace {

// Feeds is_sign_in_answer a status, headers and the start of a body, and checks whether the answer
// counts as a sign-in page. The status comes first: 511 is enough with no type or body, while 404
// and 302 rule it out even for text/html. With status 200, either an HTML type or a body that
// opens as HTML is enough.
TEST(SignInPage, AWebPageIsToldFromAFileByItsStatusTypeOrFirstBytes) {
  struct Case {
    const char* name;
    long status;
    std::string type;  // Content-Type; "" for none
    std::string body;
    bool sign_in;
  };
  const Case cases[] = {
      {"typed text/html", 200, "text/html", "anything", true},
      {"typed with parameters and in capitals", 200, "Text/HTML ; charset=UTF-8", "", true},
      {"typed XHTML", 200, "application/xhtml+xml", "", true},
      {"511 Network Authentication Required", 511, "", "", true},
      {"a doctype after a BOM and blanks", 200, "application/octet-stream",
       "\xEF\xBB\xBF \r\n<!DOCTYPE HTML>\n<html>", true},
      {"an html element, untyped", 200, "", "<html lang=en><body>Sign in", true},
      {"a feed", 200, "text/yaml", "version: 2.3.4\nfiles:\n  - url: app.7z\n", false},
      {"a feed typed text/plain that mentions html", 200, "text/plain", "url: <html>", false},
      {"a zip archive", 200, "application/zip", std::string("PK\x03\x04", 4), false},
      {"a type that only starts like html", 200, "text/htmlx", "", false},
      {"an error page is the host's error, not a sign-in", 404, "text/html", "<html>", false},
      {"a redirect's page", 302, "text/html", "<html>", false},
  };
  for (const Case& c : cases) {
    HeaderMap headers;
    // An empty type leaves the header out altogether, so the untyped rows test a missing
    // Content-Type and not a blank one. The key is written in lower case.
    if (!c.type.empty()) headers["content-type"] = c.type;
    EXPECT_EQ(is_sign_in_answer(c.status, headers, c.body), c.sign_in) << c.name;
  }
}

}  // namespace
}  // namespace fetchwell
