/*
 * Pins down which symbolic links an installed entry may carry: those whose target, followed step
 * by step, stays within the entry. Each test builds a small tree in a temporary folder, runs
 * check_links on it and looks at the result. Failures are compared by their full text, which names
 * the link from the entry's own name downwards and quotes the target as it was written.
 */
#include "install/link_check.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// Builds an entry "Orvella.app" from files (path → content) and links (path → target text).
fs::path make_entry(const fs::path& parent, const std::map<std::string, std::string>& files,
                    const std::map<std::string, std::string>& links) {
  const auto entry = parent / "Orvella.app";
  fs::create_directories(entry);
  for (const auto& [name, content] : files) {
    fs::create_directories((entry / name).parent_path());
    write_file(entry / name, content);
  }
  for (const auto& [name, target] : links) {
    // create_symlink makes no parent folders. A link such as Contents/d/up sits where no file was
    // written, so its folder has to be made here.
    fs::create_directories((entry / name).parent_path());
    // The target is stored as plain text and not looked up, so dangling, absolute and looping
    // links can all be set up.
    fs::create_symlink(target, entry / name);
  }
  return entry;
}

TEST(LinkCheckTest, LinksThatStayInsideTheEntryPass) {
  // Core passes through a second link: Versions/Current/Core becomes Versions/A/Core. The link
  // back climbs from Contents/MacOS to the entry itself and comes down again, so touching the root
  // is allowed. The target of not-yet-there does not exist, and that alone is no reason to refuse
  // it.
  const std::map<std::string, std::string> framework = {
      {"Contents/Frameworks/Core.framework/Versions/Current", "A"},
      {"Contents/Frameworks/Core.framework/Core", "Versions/Current/Core"},
      {"Contents/Frameworks/Core.framework/Resources", "Versions/Current/Resources"},
      {"Contents/Resources/tool", "../MacOS/tool"},
      {"Contents/MacOS/self", "."},
      {"Contents/MacOS/back", "../../Contents/./MacOS//tool"},
      {"Contents/not-yet-there", "MacOS/missing"},
  };
  TempDir dir;
  const auto entry = make_entry(dir.path(),
                                {{"Contents/Frameworks/Core.framework/Versions/A/Core", "core"},
                                 {"Contents/Frameworks/Core.framework/Versions/A/Resources/r", "r"},
                                 {"Contents/MacOS/tool", "tool"}},
                                framework);

  auto result = check_links(entry);

  EXPECT_TRUE(result) << result.error();
}

TEST(LinkCheckTest, ALinkThatLeavesTheEntryIsNamedWithItsTarget) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> links;
    std::string error;
  };
  // From Contents, the first .. of ../../victim reaches the entry and the second its parent. In
  // the case with two links, up ends at the entry itself and is allowed, so the error has to name
  // out.
  const std::vector<Case> cases = {
      {"climbs out",
       {{"Contents/evil", "../../victim"}},
       R"(the link "Orvella.app/Contents/evil" points outside "Orvella.app": "../../victim")"},
      {"absolute",
       {{"Contents/etc", "/etc"}},
       R"(the link "Orvella.app/Contents/etc" points outside "Orvella.app": "/etc")"},
      {"to the entry's own folder",
       {{"up", ".."}},
       R"(the link "Orvella.app/up" points outside "Orvella.app": "..")"},
      // Read as text, d/up/.. is d; followed, up is the entry itself and .. its parent.
      {"out through another link",
       {{"Contents/d/up", "../.."}, {"Contents/d/out", "up/.."}},
       R"(the link "Orvella.app/Contents/d/out" points outside "Orvella.app": "up/..")"},
      {"a loop",
       {{"Contents/loop", "loop"}},
       R"(the link "Orvella.app/Contents/loop" points outside "Orvella.app": "loop")"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto entry = make_entry(dir.path(), {{"Contents/Info.plist", "x"}}, c.links);

    auto result = check_links(entry);

    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(LinkCheckTest, AnEntryThatIsItselfALinkIsRefusedAndAPlainFilePasses) {
  TempDir dir;
  write_file(dir.path() / "plain", "x");
  // The target is a plain file right beside the link, yet for a link that is itself the entry
  // every target lies outside.
  fs::create_symlink("plain", dir.path() / "engine");

  EXPECT_TRUE(check_links(dir.path() / "plain"));
  auto link = check_links(dir.path() / "engine");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), R"(the link "engine" points outside "engine": "plain")");
}

}  // namespace
}  // namespace fetchwell
