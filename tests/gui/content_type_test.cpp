/*
 * Pins the content type chosen for a path: known extensions map to their type, and everything else
 * falls back to application/octet-stream.
 */
#include "shell/content_type.h"

#include <gtest/gtest.h>

namespace fetchwell::shell {
namespace {

TEST(ShellContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Extensions match in either case, and count only in the last path segment: /dir.js/file has
  // none, and the leading dot of /.hidden starts a name, not an extension.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DUdsZVgP.js", "text/javascript"},
      {"/assets/blue-GUtljVab.css", "text/css"},
      {"/blue/succeed.png", "image/png"},
      {"/font/Nunito Sans-Bold700.ttf", "font/ttf"},
      {"/LOGO.SVG", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.7z", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace fetchwell::shell
