// Cache file names for the archives of one release: as the addresses give them, and distinct.
#include "download/cache_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fetchwell {
namespace {

std::vector<Component> components_at(const std::vector<std::string>& urls) {
  std::vector<Component> components;
  for (const auto& url : urls) components.push_back(Component{"r", "1", url, "", 1});
  return components;
}

TEST(CacheNames, DistinctEvenWhenAddressesEndAlike) {
  struct Case {
    const char* label;
    std::vector<std::string> urls;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"distinct names stay", {"https://h/a/App.ZIP", "https://h/b.7z?sig=1"}, {"app.zip", "b.7z"}},
      {"names that differ only in case",
       {"https://h/sub/ORVELLA.zip", "https://h/Orvella.zip"},
       {"orvella.zip", "orvella-2.zip"}},
      {"the same address twice", {"https://h/a.zip", "https://h/a.zip"}, {"a.zip", "a-2.zip"}},
      {"three alike",
       {"https://h/1/a.zip", "https://h/2/A.zip", "https://h/3/a.ZIP"},
       {"a.zip", "a-2.zip", "a-3.zip"}},
      // A suffixed name never takes a name another archive has of its own.
      {"a suffix already in use",
       {"https://h/1/a.zip", "https://h/2/a.zip", "https://h/a-2.zip"},
       {"a.zip", "a-3.zip", "a-2.zip"}},
      {"no extension, dot file",
       {"https://h/1/tool", "https://h/2/TOOL", "https://h/.z", "https://h/x/.z"},
       {"tool", "tool-2", ".z", ".z-2"}},
      {"only the last dot is the extension",
       {"https://h/1/a.tar.gz", "https://h/2/a.tar.gz"},
       {"a.tar.gz", "a.tar-2.gz"}},
      {"encoded names as written",
       {"https://h/My%20App.zip", "https://h/my%20app.zip"},
       {"my%20app.zip", "my%20app-2.zip"}},
      // Those have no file name; their downloads say so.
      {"unusable names are left alone",
       {"https://h/dl/", "https://h/x/", "not an address", "https://h/a/.."},
       {"", "", "", ".."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(cache_file_names(components_at(c.urls)), c.names);
  }
}

}  // namespace
}  // namespace fetchwell
