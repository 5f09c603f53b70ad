#include "platform/folders.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::ScopedEnv;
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

}  // namespace
}  // namespace fetchwell
