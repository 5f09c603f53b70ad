// The free-space check before downloading, on a real small file system where one may be mounted.
#include "download/free_space.h"

#include <gtest/gtest.h>

#include "support/small_tmpfs.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

// Units are powers of 1000, not 1024, so 50 MiB (52'428'800 bytes) reads as 52.4 MB. One decimal
// is kept and rounded: 1049 stays at 1.0 KB while 1050 becomes 1.1 KB. The unit is chosen after
// rounding, since 999'950 would otherwise read as 1000.0 KB instead of 1.0 MB. The last case is
// the largest 64-bit value.
TEST(FreeSpace, SizesAsPeopleReadThem) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.0 KB"},
      {1049, "1.0 KB"},
      {1050, "1.1 KB"},
      {999'949, "999.9 KB"},
      {999'950, "1.0 MB"},
      {52'428'800, "52.4 MB"},
      {3'500'000'000, "3.5 GB"},
      {18'446'744'073'709'551'615ull, "18.4 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

TEST(FreeSpace, ShortRoomFailsBeforeAnythingIsWritten) {
  testing::SmallTmpfs disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  EXPECT_TRUE(check_free_space(disk.path(), 1000 * 1000));
  // The disk holds 1'048'576 bytes, so 1'000'000 fit above and 2'500'000 do not. The message shows
  // the same 1'048'576 rounded down to 1.0 MB.
  auto short_room = check_free_space(disk.path(), 2'500'000);
  ASSERT_FALSE(short_room);
  EXPECT_EQ(short_room.error(), "not enough free space in " + disk.path().string() +
                                    ": 2.5 MB needed, 1.0 MB available");
}

TEST(FreeSpace, TheNeedsOfOneFileSystemAddUpAndTheFigureIsWhatIsMissingWithAMargin) {
  testing::SmallTmpfs disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  testing::TempDir elsewhere;  // another file system, with room enough
  // A folder not made yet counts on the file system it will be made on.
  EXPECT_TRUE(check_room({{disk.path(), 400'000},
                          {disk.path() / "not" / "made", 400'000},
                          {elsewhere.path(), 400'000}}));
  auto short_room = check_room({{disk.path() / "cache", 700'000},
                                {disk.path() / "apps", 700'000},
                                {elsewhere.path(), 700'000}});
  ASSERT_FALSE(short_room);
  EXPECT_EQ(short_room.kind(), FailureKind::no_space);
  // Only the two folders on the small disk count: 700'000 + 700'000 = 1'400'000, of which
  // 1'048'576 are there, so 351'424 plus the margin are missing. Either folder alone would fit.
  EXPECT_EQ(short_room.failure().space_needed, 1'400'000 + kRoomMargin - 1024 * 1024);
}

TEST(FreeSpace, AFolderThatIsNotThereIsAnError) {
  testing::TempDir dir;
  // One byte is asked for so that a lack of room cannot be the cause. Unlike check_room above,
  // this check does not accept a folder that is yet to be made.
  auto result = check_free_space(dir.path() / "missing", 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().find("cannot read the free space in "), 0u) << result.error();
}

}  // namespace
}  // namespace fetchwell
