/*
 * Checks two folder helpers on a real file system: one works out where a product's data belongs,
 * the other creates a path. The lookup runs under a temporary home and must return the path
 * without creating it. Creation must fill in missing levels, and calling it again must also
 * succeed.
 */
#include "install/appdata.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::TempDir;
using testing::TempHome;

TEST(AppDataTest, TheProductFolderIsNamedAfterTheProductOnTheGivenPlatform) {
  TempHome home;
  struct Case {
    Platform platform;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {Platform::mac, home.path() / "Library" / "Application Support" / "Orvella"},
      {Platform::linux_desktop, home.path() / ".local" / "share" / "Orvella"},
  };
  for (const auto& c : cases) {
    auto dir = get_appdata_dir(c.platform, "Orvella");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir.value(), c.expected);
    EXPECT_FALSE(std::filesystem::exists(dir.value()));
  }
}

TEST(MakeDirExistTest, CreatesMissingLevelsAndAcceptsWhatExists) {
  TempDir dir;
  const auto deep = dir.path() / "one" / "two" / "three";
  auto created = make_dir_exist(deep);
  ASSERT_TRUE(created);
  EXPECT_EQ(created.value(), deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(make_dir_exist(deep));

  const auto file = dir.path() / "plain";
  testing::write_file(file, "x");
  // Success means that something exists at the path, not that it is a folder: the plain file is
  // accepted and left as it is.
  auto existing = make_dir_exist(file);
  ASSERT_TRUE(existing);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(MakeDirExistTest, ReportsACreationThatFails) {
  TempDir dir;
  testing::write_file(dir.path() / "plain", "x");
  // A regular file cannot have children, so this creation fails whatever the permissions are.
  auto result = make_dir_exist(dir.path() / "plain" / "below");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace fetchwell
