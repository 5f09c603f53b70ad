// Assembling a new zip from an old one, with real archives made by the bundled 7z and by zip:
// what the plan copies from the old archive, with everything else taken from the new one, must
// be the new archive byte for byte, whether the archive was made again with the same file times
// (headers copied too) or with new ones (data only); entries that changed are never copied.
#include "download/zip_assembly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "download/zip_directory.h"
#include "support/archives.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::read_file;
using testing::TempDir;

struct Made {
  fs::path path;
  std::string bytes;
};

Made make_zip(const TempDir& dir, const std::string& name, std::string_view kind,
              const testing::ArchiveFiles& files, fs::file_time_type times,
              std::optional<fs::file_time_type> accessed = std::nullopt) {
  const fs::path path = dir.path() / name;
  testing::make_archive(path, kind, files, {}, {}, times, accessed);
  return {path, read_file(path)};
}

// The new archive as the download would leave it: the plan's copies from the old archive, the
// rest from the host (here: the new archive itself).
std::string assemble(const std::string& old_bytes, const std::string& new_bytes,
                     const AssemblyPlan& plan, std::uint64_t& copied) {
  std::string out = new_bytes;
  copied = 0;
  for (const ByteCopy& copy : plan.copies) {
    out.replace(copy.to, copy.length, old_bytes.substr(copy.from, copy.length));
    copied += copy.length;
  }
  return out;
}

TEST(ZipAssembly, CopiesWhatTheOldArchiveHoldsAndNothingThatChanged) {
  enum class Times { same, new_times, new_access_time };
  struct Case {
    const char* kind;
    Times times;  // of the new archive's files against the old one's
  };
  const Case cases[] = {{"zip store", Times::same},
                        {"zip store", Times::new_times},
                        {"zip", Times::same},
                        {"zip", Times::new_times},
                        {"zip -y", Times::same},
                        {"zip -y", Times::new_times},
                        {"zip -y", Times::new_access_time}};
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(48);
  const auto later = then + std::chrono::hours(24);
  for (const Case& c : cases) {
    // Info-ZIP stores the access time in the local header alone: the same files packed again a
    // second later have other local headers and the same directory records.
    SCOPED_TRACE(std::string(c.kind) + (c.times == Times::same        ? ", same file times"
                                        : c.times == Times::new_times ? ", new file times"
                                                                      : ", new access time"));
    TempDir dir;
    const testing::ArchiveFiles old_files = {{"a.bin", random_bytes(200'000, 1)},
                                             {"b.bin", random_bytes(150'000, 2)},
                                             {"c.bin", random_bytes(300'000, 3)}};
    testing::ArchiveFiles new_files = old_files;
    new_files["b.bin"] = random_bytes(150'000, 20);  // same size, other bytes
    new_files["d.bin"] = random_bytes(50'000, 4);    // new
    const Made old_zip = make_zip(dir, "old.zip", c.kind, old_files, then);
    const Made new_zip =
        make_zip(dir, "new.zip", c.kind, new_files, c.times == Times::new_times ? later : then,
                 c.times == Times::new_access_time ? std::optional(later) : std::nullopt);

    auto old_read = read_zip_file(old_zip.path);
    auto new_read = read_zip_file(new_zip.path);
    ASSERT_TRUE(old_read) << old_read.error();
    ASSERT_TRUE(new_read) << new_read.error();
    const AssemblyPlan plan = plan_assembly(old_read.value(), new_read->entries,
                                            new_read->directory, new_zip.bytes.size());

    EXPECT_EQ(plan.entries, 4u);
    EXPECT_EQ(plan.reused, 2u) << "a.bin and c.bin";
    std::uint64_t copied = 0;
    EXPECT_EQ(assemble(old_zip.bytes, new_zip.bytes, plan, copied), new_zip.bytes);
    // At least the data of a.bin and c.bin, as stored; never b.bin's.
    const std::uint64_t shared = 500'000;
    EXPECT_GE(copied, c.kind == std::string("zip store") ? shared : shared * 9 / 10);
    EXPECT_LT(copied, new_zip.bytes.size() - 150'000);
  }
}

// Forty small files and a large one, made again: with the same file times the small entries
// follow each other in both archives and are copied as one run; with new times each would be a
// few kilobytes between two headers to fetch, and they are fetched with them instead.
TEST(ZipAssembly, ShortCopiesBetweenGapsAreFetchedWithThem) {
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(48);
  testing::ArchiveFiles files;
  for (int i = 0; i < 40; ++i) files["small-" + std::to_string(100 + i)] = random_bytes(3000, i);
  files["zz-large.bin"] = random_bytes(400'000, 99);
  for (const bool new_times : {false, true}) {
    SCOPED_TRACE(new_times ? "new file times" : "same file times");
    TempDir dir;
    const Made old_zip = make_zip(dir, "old.zip", "zip store", files, then);
    const Made new_zip = make_zip(dir, "new.zip", "zip store", files,
                                  new_times ? then + std::chrono::hours(24) : then);
    auto old_read = read_zip_file(old_zip.path);
    auto new_read = read_zip_file(new_zip.path);
    ASSERT_TRUE(old_read && new_read);
    const AssemblyPlan plan = plan_assembly(old_read.value(), new_read->entries,
                                            new_read->directory, new_zip.bytes.size());
    std::uint64_t copied = 0;
    EXPECT_EQ(assemble(old_zip.bytes, new_zip.bytes, plan, copied), new_zip.bytes);
    EXPECT_EQ(plan.reused, new_times ? 1u : 41u);
    EXPECT_EQ(plan.copies.size(), 1u);
  }
}

TEST(ZipAssembly, TheDirectoryIsFoundFromTheTailAlone) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const Made zip = make_zip(dir, "x.zip", "zip store",
                            {{"one.txt", "one"}, {"two/three.txt", random_bytes(70'000, 5)}}, now);
  auto whole = read_zip_file(zip.path);
  ASSERT_TRUE(whole) << whole.error();

  // The last few hundred bytes hold the end record and the directory of a small archive.
  const std::string tail = zip.bytes.substr(zip.bytes.size() - 400);
  auto span = find_directory(tail, zip.bytes.size());
  ASSERT_TRUE(span) << span.error();
  EXPECT_EQ(span->offset, whole->directory.offset);
  EXPECT_EQ(span->size, whole->directory.size);
  auto entries = read_directory(std::string_view(zip.bytes).substr(span->offset, span->size));
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), whole->entries.size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    EXPECT_EQ(entries.value()[i].name, whole->entries[i].name);
    EXPECT_EQ(entries.value()[i].header_offset, whole->entries[i].header_offset);
  }

  // What is not the tail of a zip says so.
  const Made seven = make_zip(dir, "x.7z", "7z", {{"one.txt", "one"}}, now);
  EXPECT_FALSE(find_directory(seven.bytes, seven.bytes.size()));
  EXPECT_FALSE(read_zip_file(seven.path));
  EXPECT_FALSE(find_directory(zip.bytes.substr(zip.bytes.size() - 10), zip.bytes.size()));
  std::string cut = zip.bytes;
  cut.resize(cut.size() - 1);  // the end record no longer ends the file
  EXPECT_FALSE(find_directory(cut, cut.size()));
}

// The tail comes from a host: whatever it holds, reading it stays within its bytes (the
// sanitizer builds check that) and a plan built on it never copies outside either archive.
TEST(ZipAssembly, ATailOfAnyBytesIsReadSafely) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const Made zip = make_zip(dir, "x.zip", "zip store",
                            {{"a.txt", "alpha"}, {"b/c.txt", random_bytes(5000, 8)}}, now);
  auto old_zip = read_zip_file(zip.path);
  ASSERT_TRUE(old_zip) << old_zip.error();
  std::mt19937 random(20260103);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = zip.bytes;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < flips; ++f) {
      // Mostly in the directory and end record, where the offsets and lengths are.
      const std::size_t span = std::min<std::size_t>(bytes.size(), 400);
      bytes[bytes.size() - 1 - random() % span] = static_cast<char>(random());
    }
    if (random() % 4 == 0) bytes.resize(bytes.size() - random() % 64);
    auto span = find_directory(bytes, bytes.size());
    if (!span) continue;
    auto entries = read_directory(std::string_view(bytes).substr(span->offset, span->size));
    if (!entries) continue;
    ++parsed;
    const AssemblyPlan plan =
        plan_assembly(old_zip.value(), entries.value(), span.value(), bytes.size());
    for (const ByteCopy& copy : plan.copies) {
      EXPECT_LE(copy.from + copy.length, zip.bytes.size());
      EXPECT_LE(copy.to + copy.length, span->offset);
    }
  }
  EXPECT_GT(parsed, 0) << "some damage leaves a readable directory";
}

}  // namespace
}  // namespace fetchwell
