#include "download/download_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(DownloadJournalTest, ReadsBackWhatWasWrittenAndNothingElse) {
  TempDir dir;
  const fs::path archive = dir.path() / "app.zip";
  EXPECT_EQ(journal_path(archive), dir.path() / "app.zip.journal");
  const DownloadJournal journal{"https://dl.example.com/app.zip?\"x\"",
                                5000,
                                "c2hhNTEy==",
                                "\"v1\"",
                                {{0, 999}, {2000, 4999}}};
  ASSERT_TRUE(write_journal(journal_path(archive), journal));
  const auto read = read_journal(journal_path(archive));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, journal.url);
  EXPECT_EQ(read->size, journal.size);
  EXPECT_EQ(read->digest, journal.digest);
  EXPECT_EQ(read->validator, journal.validator);
  EXPECT_EQ(read->ranges, journal.ranges);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), {}),
            std::vector<fs::path>{journal_path(archive)});  // no fresh file left beside it

  const std::string start = R"({"url":"u","size":100,"digest":"d","validator":"",)";
  const std::vector<std::string> not_journals = {
      "",
      "not json",
      R"({"url":"u","size":100,"digest":"d"})",
      start + R"("ranges":[[0,10],[5,20]]})",   // overlapping
      start + R"("ranges":[[0,10],[11,20]]})",  // touching: a journal never writes them apart
      start + R"("ranges":[[20,10]]})",         // backwards
      start + R"("ranges":[[0,100]]})",         // past the end
      start + R"("ranges":[[-1,10]]})",
      start + R"("ranges":[[0]]})",
      R"({"url":"u","size":"100","digest":"d","validator":"","ranges":[]})",
  };
  for (const auto& text : not_journals) {
    SCOPED_TRACE(text);
    write_file(journal_path(archive), text);
    EXPECT_FALSE(read_journal(journal_path(archive)));
  }
  EXPECT_FALSE(read_journal(dir.path() / "missing.journal"));
}

TEST(DownloadJournalTest, MatchesTheArchiveOfTheSameAddressSizeAndDigest) {
  const Component component{"installer", "2.0", "https://dl.example.com/app.zip", "d2", 5000};
  const DownloadJournal same{component.url, 5000, "d2", "", {}};
  EXPECT_TRUE(journal_matches(same, component));
  DownloadJournal other_address = same;
  other_address.url += "?2";
  DownloadJournal other_size = same;
  other_size.size = 5001;
  DownloadJournal other_digest = same;
  other_digest.digest = "d3";
  for (const auto& other : {other_address, other_size, other_digest}) {
    EXPECT_FALSE(journal_matches(other, component)) << other.url << " " << other.size;
  }
}

}  // namespace
}  // namespace fetchwell
