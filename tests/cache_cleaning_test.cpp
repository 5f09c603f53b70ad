// The cache folder as each installation finds it: empty, whatever earlier runs or anyone else
// left there, and nothing outside it touched.
#include "cache_cleaning.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Covers each kind of leftover: a folder under an archive's name, a partial archive, and links to
// a file, to a folder and to nothing. The file outside shows whether a link was followed.
TEST(CacheCleaning, RemovesEverythingAndFollowsNoLink) {
  TempDir root;
  const fs::path cache = root.path() / "installer-cache";
  const fs::path outside = root.path() / "outside";
  fs::create_directories(cache / "app.zip" / "nested");
  fs::create_directory(outside);
  write_file(outside / "keep.txt", "not ours");
  write_file(cache / "app.zip" / "nested" / "x", "a folder where an archive goes");
  write_file(cache / "part0.zip", std::string(4096, 'p'));  // a partial archive
  fs::create_symlink(outside / "keep.txt", cache / "link.zip");
  fs::create_directory_symlink(outside, cache / "folder-link");
  fs::create_symlink(root.path() / "nowhere", cache / "dangling.zip");

  testing::LogCapture log;
  clean_cache(cache);

  // symlink_status looks at the path itself, so a link to a folder would not pass as the cache
  // folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache)));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  // Only the cache's direct entries count: app.zip with its nested content is one, and with
  // part0.zip and the three links that makes 5.
  EXPECT_TRUE(log.has_message("removed 5 leftover entries from the cache")) << log.text();
}

// Whatever occupies the cache path has to give way to a real, empty folder. For a link this means
// replacing the link and leaving its target's content alone.
TEST(CacheCleaning, ACachePathThatIsNoFolderBecomesOne) {
  struct Case {
    const char* label;
    bool link;
  };
  for (const Case c : {Case{"a file", false}, Case{"a link to a folder", true}}) {
    SCOPED_TRACE(c.label);
    TempDir root;
    const fs::path cache = root.path() / "installer-cache";
    const fs::path outside = root.path() / "outside";
    fs::create_directory(outside);
    write_file(outside / "keep.txt", "not ours");
    if (c.link) {
      fs::create_directory_symlink(outside, cache);
    } else {
      write_file(cache, "a file");
    }

    clean_cache(cache);

    EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache)));
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  }
}

// With nothing to remove there is no log line either, not even one reporting zero entries.
TEST(CacheCleaning, AnEmptyCacheStaysQuiet) {
  TempDir root;
  testing::LogCapture log;
  clean_cache(root.path());
  EXPECT_TRUE(fs::is_empty(root.path()));
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

}  // namespace
}  // namespace fetchwell
