/*
 * Checks that a download journal survives a write and a read, that damaged or oversized ones are
 * refused or cut down, and that a journal is matched to its component. The round trip goes through
 * write_journal; the other reading tests put text in the file themselves, because they need
 * contents that a well-formed journal would not have. Each read starts from the file alone, so one
 * path can be overwritten case after case.
 */
#include "download/download_journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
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
  // The quotes in the address and the validator must be escaped in the JSON and come back
  // unchanged. Ranges include both ends: 4999 is the last of 5000 bytes.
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
  // The archive itself is never created here, so the journal must be the only entry in the folder.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path()), {}),
            std::vector<fs::path>{journal_path(archive)});  // no fresh file left beside it

  // Each case below adds its ranges and the closing brace. With a size of 100 the last valid byte
  // is 99, so a range ending at 100 is one too far.
  const std::string start = R"({"url":"u","size":100,"digest":"d","validator":"",)";
  const std::vector<std::string> not_journals = {
      "",
      "not json",
      R"({"url":"u","size":100,"digest":"d"})",
      start + R"("ranges":[[0,10],[5,20]]})",  // overlapping
      start + R"("ranges":[[20,10]]})",        // backwards
      start + R"("ranges":[[0,100]]})",        // past the end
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

// Builds the journal as JSON without write_journal. The library escapes line breaks and control
// bytes in the validator, so the text stays valid JSON and the reader gets them back as they were.
// The default size leaves room for the highest byte used below, 2 * 99,999 = 199,998.
std::string journal_text(const std::string& validator, const std::string& ranges,
                         std::uint64_t size = 1'000'000) {
  nlohmann::json json = {{"url", "u"}, {"size", size}, {"digest", "d"}, {"validator", validator}};
  json["ranges"] = nlohmann::json::parse(ranges);
  return json.dump();
}

// A journal is a file anyone could have changed: it costs little to read whatever it holds, and
// nothing of it reaches a host unchecked.
TEST(DownloadJournalTest, IsReadWithinLimits) {
  TempDir dir;
  const fs::path path = dir.path() / "app.zip.journal";

  // Touching ranges are one.
  write_file(path, journal_text("", "[[0,10],[11,20],[30,40]]"));
  auto read = read_journal(path);
  ASSERT_TRUE(read);
  // 11 follows 10 directly, so the first two join; bytes 21 to 29 are missing and keep the third
  // apart.
  EXPECT_EQ(read->ranges, (std::vector<PartRange>{{0, 20}, {30, 40}}));

  // 100,000 ranges apart: the first ones are kept, the rest is fetched again.
  std::string apart = "[";
  std::string touching = "[";
  // For i = 3 this adds [6,6] to the first list, with byte 5 missing before it, and [3,3] to the
  // second, right after [2,2].
  for (std::uint64_t i = 0; i < 100'000; ++i) {
    apart += (i ? "," : "") + ("[" + std::to_string(2 * i) + "," + std::to_string(2 * i) + "]");
    touching += (i ? "," : "") + ("[" + std::to_string(i) + "," + std::to_string(i) + "]");
  }
  write_file(path, journal_text("", apart + "]"));
  read = read_journal(path);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->ranges.size(), kMaxJournalRanges);
  for (std::size_t i = 0; i < read->ranges.size(); ++i) {
    EXPECT_EQ(read->ranges[i], (PartRange{2 * i, 2 * i}));
  }
  write_file(path, journal_text("", touching + "]"));
  read = read_journal(path);
  ASSERT_TRUE(read);
  // The limit counts ranges after joining: 100,000 touching entries are a single range, and a
  // limit on entries would have ended it early.
  EXPECT_EQ(read->ranges, (std::vector<PartRange>{{0, 99'999}}));

  // A validator is kept only when it is an entity tag or a date.
  struct Case {
    std::string validator;
    bool kept;
  };
  // A line break would end the header that carries the validator and begin another. W/ marks a
  // weak tag, which If-Range does not allow.
  const Case cases[] = {
      {"\"v1\"", true},
      {"\"5f3c-1a2b3c4d\"", true},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"\"v1\"\r\nX-Injected: yes", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Injected: yes", false},
      {"\"v\x01\"", false},
      {"\"v 1\"", false},
      {"v1", false},
      {"W/\"v1\"", false},
      {"\"" + std::string(300, 'a') + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.validator);
    write_file(path, journal_text(c.validator, "[[0,10]]"));
    read = read_journal(path);
    ASSERT_TRUE(read) << "the journal stays; only its validator may go";
    // A refused validator reads back as empty while the ranges stay, so the bytes in place still
    // count.
    EXPECT_EQ(read->validator, c.kept ? c.validator : "");
    EXPECT_EQ(read->ranges, (std::vector<PartRange>{{0, 10}}));
  }
}

// A journal padded to 300 MB is refused by its size, never read into memory; a pipe in its place
// is not waited on.
TEST(DownloadJournalTest, AHugeJournalOrAPipeIsNotRead) {
  TempDir dir;
  const fs::path path = dir.path() / "app.zip.journal";
  write_file(path, journal_text("", "[[0,10]]"));
  // The file still begins with a valid journal and the added bytes read as zeros, so only the size
  // has changed.
  fs::resize_file(path, 300ull * 1024 * 1024);  // sparse: no disk used
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_FALSE(read_journal(path));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // On Linux ru_maxrss is the process's peak in kilobytes, so the limit is 32 MiB, far below the
  // 300 MB a full read would take.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes more at the peak";

  // mkfifo fails on a name that exists. Opening a pipe that has no writer normally blocks, so a
  // reader that waited would hang the test here.
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_FALSE(read_journal(path));
}

TEST(DownloadJournalTest, MatchesTheArchiveOfTheSameAddressSizeAndDigest) {
  const Component component{"installer", "2.0", "https://dl.example.com/app.zip", "d2", 5000};
  // The empty validator and the empty range list do not stand in the way of a match.
  const DownloadJournal same{component.url, 5000, "d2", "", {}};
  EXPECT_TRUE(journal_matches(same, component));
  // Each copy differs in one field only, so each of the three must be enough to break the match.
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
