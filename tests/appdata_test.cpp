#include "appdata.h"

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

TEST(FoldersTest, BothLayoutsDeriveFromHomeAndXdg) {
  TempHome home;
  const auto& h = home.path();
  EXPECT_EQ(*app_data_base_dir(Platform::mac), h / "Library/Application Support");
  EXPECT_EQ(*app_data_base_dir(Platform::linux_desktop), h / ".local/share");
  EXPECT_EQ(*log_dir(Platform::linux_desktop, "id"), h / ".local/state/id");
  EXPECT_EQ(*log_file(Platform::mac, "a.b.installer", "Orvella Installer"),
            h / "Library/Logs/a.b.installer/Orvella Installer.log");
  EXPECT_EQ(applications_dir(Platform::mac)->string(), "/Applications/");
  EXPECT_EQ(applications_dir(Platform::linux_desktop)->string(), (h / "Applications/").string());

  ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
  ScopedEnv state("XDG_STATE_HOME", "/xdg/state");
  EXPECT_EQ(*app_data_base_dir(Platform::linux_desktop), "/xdg/data");
  EXPECT_EQ(*log_dir(Platform::linux_desktop, "id"), "/xdg/state/id");
  // The macOS layout ignores the XDG variables.
  EXPECT_EQ(*app_data_base_dir(Platform::mac), h / "Library/Application Support");
}

TEST(AppDataTest, TheProductFolderIsNamedAfterTheProduct) {
  TempHome home;
  auto dir = get_appdata_dir("Orvella");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir.value(), *app_data_base_dir(current_platform()) / "Orvella");
  EXPECT_FALSE(std::filesystem::exists(dir.value()));
}

TEST(MakeDirExistTest, CreatesMissingLevelsAndAcceptsWhatExists) {
  TempDir dir;
  const auto deep = dir.path() / "one" / "two" / "three";
  auto created = make_dir_exist(deep);
  ASSERT_TRUE(created);
  EXPECT_EQ(created.value(), deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(make_dir_exist(deep));

  // An existing plain file also counts as success and stays a file; callers cannot take success as
  // proof of a folder.
  const auto file = dir.path() / "plain";
  testing::write_file(file, "x");
  auto existing = make_dir_exist(file);
  ASSERT_TRUE(existing);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(MakeDirExistTest, ReportsACreationThatFails) {
  TempDir dir;
  testing::write_file(dir.path() / "plain", "x");
  // A regular file cannot have children, so creating this folder has to fail.
  auto result = make_dir_exist(dir.path() / "plain" / "below");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace fetchwell
