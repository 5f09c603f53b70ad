// The cache folder as each installation finds it: what an earlier run downloaded of the archives
// the feed names now, with its journal, and nothing else, whatever earlier runs or anyone else
// left there; nothing outside it touched.
#include "download/cache_cleaning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download_journal.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Links count as entries of their own and are removed without touching what they point to, even
// when that does not exist. The five entries are app.zip, part0.zip, link.zip, folder-link and
// dangling.zip; what lies inside app.zip is not counted.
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
  // With no components and no names, nothing in the folder can be claimed, so even the partial
  // archive goes.
  clean_cache(cache, {}, {});

  // symlink_status does not follow links, so this holds only for a real folder at the path.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache)));
  EXPECT_TRUE(fs::is_empty(cache));
  EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  EXPECT_TRUE(log.has_message("removed 5 leftover entries from the cache")) << log.text();
}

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

    clean_cache(cache, {}, {});

    // fs::is_directory(cache) alone would also accept the untouched link to outside. Together with
    // the check of keep.txt this shows that the link was replaced by a new folder and its target
    // was not emptied.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(cache)));
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  }
}

TEST(CacheCleaning, AnEmptyCacheStaysQuiet) {
  TempDir root;
  testing::LogCapture log;
  // The fresh temporary folder serves as the cache itself. With nothing to remove, no line is
  // logged, not even one that counts 0 entries.
  clean_cache(root.path(), {}, {});
  EXPECT_TRUE(fs::is_empty(root.path()));
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Only an archive whose journal names it as the feed does now — the same address, size and digest
// — and that is a plain file stays; so does its journal. Everything else goes.
TEST(CacheCleaning, KeepsWhatTheJournalsOfTheFeedsArchivesClaim) {
  // The size of 5000 makes 4999 the last valid byte, so the case with the range {4000, 5000} is
  // past the end by one.
  const Component app{"installer", "2.0", "https://dl.example.com/app.zip", "digest-of-2.0", 5000};
  // The component's md5 is what the journal holds as its digest. The two ranges leave a gap from
  // 1000 to 1999: an archive need not be complete, or without holes, to be kept.
  const DownloadJournal matching{app.url, app.size, app.md5, "\"v1\"", {{0, 999}, {2000, 2999}}};
  struct Case {
    std::string label;
    std::optional<DownloadJournal> journal;  // written as the archive's journal
    std::string journal_text;                // written instead, when there is no journal
    bool archive = true;                     // a plain file at the archive's name
    bool archive_link = false;               // a link there instead
    bool kept = false;
  };
  // Changes a copy of the matching journal, so that each refused variant differs from the kept one
  // in a single field.
  auto other = [&](auto change) {
    DownloadJournal journal = matching;
    change(journal);
    return journal;
  };
  const std::vector<Case> cases = {
      {"the archive the feed names", matching, "", true, false, true},
      {"another address", other([](auto& j) { j.url += "?v=3"; }), "", true, false, false},
      {"another digest: a new release", other([](auto& j) { j.digest = "digest-of-3.0"; }), "",
       true, false, false},
      {"another size", other([](auto& j) { j.size = 6000; }), "", true, false, false},
      {"ranges past the archive's end", other([](auto& j) {
         j.ranges = {{4000, 5000}};
       }),
       "", true, false, false},
      {"the archive is gone", matching, "", false, false, false},
      {"the archive is a link", matching, "", false, true, false},
      {"a torn journal", std::nullopt, "{\"url\":\"https://dl.exa", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    const fs::path cache = root.path() / "installer-cache";
    fs::create_directory(cache);
    const fs::path archive = cache / "app.zip";
    write_file(root.path() / "elsewhere.zip", "not ours");
    // 3000 bytes reach just past the last byte the journal claims, 2999, and fall short of the
    // 5000 the feed states, as a partial archive does.
    if (c.archive) write_file(archive, std::string(3000, 'a'));
    if (c.archive_link) fs::create_symlink(root.path() / "elsewhere.zip", archive);
    // The journal is written whether or not there is an archive, so the cases with a missing or
    // linked archive show that a matching journal alone keeps nothing, itself included.
    if (c.journal) {
      ASSERT_TRUE(write_journal(journal_path(archive), *c.journal));
    } else {
      write_file(journal_path(archive), c.journal_text);
    }
    // Two entries no case may keep: an archive the feed does not name, and a leftover whose name
    // only contains that of the real journal.
    write_file(cache / "other-release.zip", "old");
    write_file(cache / ".fetchwell-fresh-app.zip.journal-77-0", "a killed run's");

    // The file name belongs to the component at the same position, and the answer has a slot for
    // that component, empty when nothing was kept.
    const auto kept = clean_cache(cache, {app}, {"app.zip"});

    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].has_value(), c.kept);
    if (c.kept) {
      // Validator and ranges must come back as the journal had them, since a resumed download
      // builds on them.
      EXPECT_EQ(kept[0]->validator, "\"v1\"");
      EXPECT_EQ(kept[0]->ranges, matching.ranges);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cache)) left.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        c.kept ? std::vector<std::string>{"app.zip", "app.zip.journal"}
               : std::vector<std::string>{};
    EXPECT_EQ(left, expected);
    // Matters most where app.zip is a link to this file: the link goes and its target stays.
    EXPECT_EQ(read_file(root.path() / "elsewhere.zip"), "not ours");
  }
}

}  // namespace
}  // namespace fetchwell
