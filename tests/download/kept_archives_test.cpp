// The kept archives in the cache: kept with a record of what they are, found again by role, the
// oldest first; the cache cleaning leaves those of the roles the new feed names and removes the
// rest; and the free space an installation leaves on a disk.
#include "download/kept_archives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/cache_cleaning.h"
#include "download/cache_names.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The size and checksum are placeholders that do not describe the files the tests write: "engine"
// is 6 bytes, not 5. Keeping an archive succeeds all the same, so these values serve only as its
// recorded identity.
Component component(const std::string& role, const std::string& version) {
  Component c;
  c.role = role;
  c.version = version;
  c.url = "http://127.0.0.1:9/release/" + role + ".zip";
  c.md5 = std::string(32, 'a');
  c.size = 5;
  return c;
}

TEST(KeptArchives, AreKeptWithTheirRecordAndSurviveTheCleaningAsPredecessors) {
  TempDir cache;
  // The order of this loop matters, as it sets the ages that the listing is checked against below.
  for (const char* role : {"engine", "assets", "installer"}) {
    write_file(cache.path() / (std::string(role) + ".zip"), role);
    ASSERT_TRUE(keep_archive(cache.path(), component(role, "1.0.0"),
                             cache.path() / (std::string(role) + ".zip")));
  }
  EXPECT_FALSE(fs::exists(cache.path() / "engine.zip")) << "moved, not copied";

  const auto kept = find_kept(cache.path(), "engine");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, "1.0.0");
  EXPECT_EQ(kept->url, component("engine", "1.0.0").url);
  EXPECT_EQ(read_file(kept->file), "engine");
  EXPECT_TRUE(is_same_archive(*kept, component("engine", "1.0.0")));
  // The role stays the same while version and checksum both change, so a shared role is not enough
  // to make two archives the same.
  Component other = component("engine", "1.0.1");
  other.md5 = std::string(32, 'b');
  EXPECT_FALSE(is_same_archive(*kept, other));
  std::vector<std::string> order;
  for (const auto& k : list_kept(cache.path())) order.push_back(k.role);
  // By name, assets would come first, so this list can only come from the order of keeping.
  EXPECT_EQ(order, (std::vector<std::string>{"engine", "assets", "installer"}));

  // A new feed names engine and the application, no more assets; strays in the folder go.
  write_file(cache.path() / "kept" / "stray.bin", "stray");
  // An archive without its record cannot be told for what it is, and no component of the feed has
  // this role either, so the cleaning takes it.
  write_file(cache.path() / "kept" / "codecs.archive", "no record");
  // The feed asks for other versions than the 1.0.0 that was kept. The kept files survive because
  // the cleaning goes by role, which leaves the old version in place as the predecessor.
  const std::vector<Component> feed = {component("engine", "1.0.1"), component("installer", "2")};
  clean_cache(cache.path(), feed, cache_file_names(feed));
  EXPECT_EQ(testing::kept_files(cache.path()),
            (std::vector<std::string>{"engine.archive", "engine.record", "installer.archive",
                                      "installer.record"}));
  EXPECT_FALSE(find_kept(cache.path(), "assets"));

  // Archive and record go together, so no half of the pair is left for a later search to find.
  drop_kept(*find_kept(cache.path(), "engine"));
  EXPECT_EQ(testing::kept_files(cache.path()),
            (std::vector<std::string>{"installer.archive", "installer.record"}));
}

TEST(KeptArchives, AKeptFolderThatIsALinkIsRemovedNotFollowed) {
  TempDir cache;
  TempDir elsewhere;
  write_file(elsewhere.path() / "installer.archive", "not ours");
  fs::create_symlink(elsewhere.path(), cache.path() / "kept");
  EXPECT_FALSE(find_kept(cache.path(), "installer"));
  // The feed names installer, the role of the file behind the link. A real kept folder may hold
  // archives of that role, so it is the link itself that makes the cleaning remove it.
  const std::vector<Component> feed = {component("installer", "2")};
  clean_cache(cache.path(), feed, cache_file_names(feed));
  // symlink_status looks at the link itself. A plain exists would follow it and answer for the
  // folder it points to, which must still be there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache.path() / "kept")));
  EXPECT_EQ(read_file(elsewhere.path() / "installer.archive"), "not ours");
}

TEST(KeptArchives, AnInstallationLeavesTheLargerOfOneGibibyteAndATenthOfTheDiskFree) {
  constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
  struct Case {
    std::uint64_t disk;
    std::uint64_t floor;
  };
  // The two rules meet at 10 GiB, where a tenth is exactly 1 GiB. Above that the tenth wins: 15
  // GiB leaves 1.5 GiB free. Below it the fixed floor holds even where it exceeds the disk, as
  // with 64 MiB or 0.
  for (const Case& c : {Case{0, kGiB}, Case{64 * 1024 * 1024, kGiB}, Case{10 * kGiB, kGiB},
                        Case{15 * kGiB, 15 * kGiB / 10}, Case{500 * kGiB, 50 * kGiB}}) {
    EXPECT_EQ(kept_space_floor(c.disk), c.floor) << c.disk;
  }
}

}  // namespace
}  // namespace fetchwell
