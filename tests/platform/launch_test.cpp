#include "platform/launch.h"

#include <gtest/gtest.h>

#include "support/stand_ins.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::StandIns;
using testing::TempDir;
using testing::wait_for_call;

TEST(LaunchTest, MacOpensTheBundlePathAsOneArgument) {
  StandIns stand_ins;
  stand_ins.add("open", {1, "", "cannot open"});  // a failure is ignored
  start_installed_app(Platform::mac, "/Applications/Orvella Pro $x.app");
  EXPECT_EQ(stand_ins.calls("open"),
            (std::vector<std::vector<std::string>>{{"/Applications/Orvella Pro $x.app"}}));
}

TEST(LaunchTest, LinuxStartsTheBundlesAppRunElseHandsTheBundleToXdgOpen) {
  TempDir apps;
  StandIns stand_ins;
  stand_ins.add("xdg-open");
  const auto with_app_run = apps.path() / "With AppRun.app";
  std::filesystem::create_directories(with_app_run);
  stand_ins.add_at(with_app_run / "AppRun", "AppRun");
  const auto without = apps.path() / "Without.app";
  std::filesystem::create_directories(without);

  start_installed_app(Platform::linux_desktop, with_app_run);
  start_installed_app(Platform::linux_desktop, without);

  ASSERT_TRUE(wait_for_call(stand_ins, "AppRun", 10));
  ASSERT_TRUE(wait_for_call(stand_ins, "xdg-open", 10));
  EXPECT_EQ(stand_ins.calls("AppRun"), (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(stand_ins.calls("xdg-open"),
            (std::vector<std::vector<std::string>>{{without.string()}}));
}

}  // namespace
}  // namespace fetchwell
