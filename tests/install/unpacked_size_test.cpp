// How large an archive unpacks, read from its listing before anything is unpacked.
#include "install/unpacked_size.h"

#include <gtest/gtest.h>

#include "install/extract.h"
#include "support/archives.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

TEST(UnpackedSize, IsEveryEntryRoundedUpToWholeBlocks) {
  const std::uint64_t block = kRoomBlock;
  // Each entry, the folder A.app included, is charged one block, and a file's contents are added
  // rounded up to whole blocks. If a block were 4096 bytes, the 3,000,000 zeros would take 733
  // blocks, or 3,002,368 bytes. The zeros shrink to almost nothing in the zip, so the archive's
  // own size would be no guide.
  const struct {
    const char* what;
    const char* kind;
    testing::ArchiveFiles files;
    std::uint64_t size;  // entries: the folder, then the files
  } cases[] = {
      {"a zip of zeros, many times its own size",
       "zip",
       {{"A.app/big", std::string(3'000'000, '\0')}, {"A.app/small", "hi"}},
       block + (3'000'000 + block - 1) / block * block + block + block + block},
      {"a 7z", "7z", {{"A.app/one", std::string(block, 'x')}}, block + block + block},
      {"an empty file takes its entry only", "zip", {{"A.app/empty", ""}}, block + block},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto archive = dir.path() / "archive";
    testing::make_archive(archive, c.kind, c.files);
    auto size = unpacked_size(bundled_7z(), archive);
    ASSERT_TRUE(size) << c.what << ": " << size.error();
    EXPECT_EQ(size.value(), c.size) << c.what;
  }
}

TEST(UnpackedSize, AFileThatIsNoArchiveIsBadArchive) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "archive", "not an archive");
  auto size = unpacked_size(bundled_7z(), dir.path() / "archive");
  // A file that cannot be listed has to be an error, since a size of zero would look like an
  // archive that needs no room.
  ASSERT_FALSE(size);
  EXPECT_EQ(size.kind(), FailureKind::bad_archive);
}

}  // namespace
}  // namespace fetchwell
