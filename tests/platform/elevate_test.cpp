#include "platform/elevate.h"

#include <gtest/gtest.h>

#include "support/stand_ins.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::StandInBehaviour;
using testing::StandIns;

// Names that would change what runs as administrator if any layer parsed them.
const std::vector<std::string> kHostilePaths = {
    "/Applications/Orvella Pro.app",
    "/Applications/it's $HOME.app",
    "/Applications/a\" ; rm -rf / ; \".app",
    "/Applications/`id` $(id) \\ \\\".app",
};

// osascript's arguments: the script's lines (each after "-e"), then the arguments the script
// receives.
struct OsascriptCall {
  std::vector<std::string> script;
  std::vector<std::string> args;
};

OsascriptCall split_osascript_call(const std::vector<std::string>& argv) {
  OsascriptCall call;
  std::size_t i = 0;
  for (; i + 1 < argv.size() && argv[i] == "-e"; i += 2) call.script.push_back(argv[i + 1]);
  call.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
  return call;
}

TEST(ElevateTest, EachVariantHandsThePathOnAsOneLiteralArgument) {
  StandIns stand_ins;
  stand_ins.add("osascript");
  stand_ins.add("pkexec");
  for (const auto& path : kHostilePaths) {
    ASSERT_TRUE(execute_command_with_gui_sudo(Platform::mac, "rm", {"-rf", path}));
    ASSERT_TRUE(execute_command_with_gui_sudo(Platform::linux_desktop, "rm", {"-rf", path}));
  }
  const auto mac_calls = stand_ins.calls("osascript");
  const auto linux_calls = stand_ins.calls("pkexec");
  ASSERT_EQ(mac_calls.size(), kHostilePaths.size());
  ASSERT_EQ(linux_calls.size(), kHostilePaths.size());
  for (std::size_t i = 0; i < kHostilePaths.size(); ++i) {
    const auto& path = kHostilePaths[i];
    EXPECT_EQ(linux_calls[i], (std::vector<std::string>{"rm", "-rf", path}));
    // The script is the same for every path and never holds any of it: the path travels as an
    // argument of its own, which the script quotes for the administrator's shell.
    const auto call = split_osascript_call(mac_calls[i]);
    EXPECT_EQ(call.args, (std::vector<std::string>{"rm", "-rf", path}));
    EXPECT_EQ(call.script, split_osascript_call(mac_calls[0]).script);
    std::string script;
    for (const auto& line : call.script) script += line + "\n";
    EXPECT_EQ(script.find("Applications"), std::string::npos) << script;
    EXPECT_NE(script.find("quoted form of"), std::string::npos) << script;
    EXPECT_NE(script.find("with administrator privileges"), std::string::npos) << script;
  }
}

TEST(ElevateTest, ReportsStandardOutputOnSuccessAndStandardErrorOnFailure) {
  struct Case {
    StandInBehaviour behaviour;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{0, "", ""}, true, ""},
      {{0, "removed\n", "noise"}, true, "removed\n"},
      {{0, "bad \xFF\xC3 end", ""}, true, "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {{1, "partial", "execution error: User canceled. (-128)\n"},
       false,
       "execution error: User canceled. (-128)\n"},
      {{126, "", "Error executing command as another user: Request dismissed\n"},
       false,
       "Error executing command as another user: Request dismissed\n"},
      {{1, "", "bad \xFF"}, false, "bad \xEF\xBF\xBD"},
  };
  for (const auto platform : {Platform::mac, Platform::linux_desktop}) {
    for (const auto& c : cases) {
      StandIns stand_ins;
      stand_ins.add(platform == Platform::mac ? "osascript" : "pkexec", c.behaviour);
      auto result = execute_command_with_gui_sudo(platform, "rm", {"-rf", "/x"});
      ASSERT_EQ(result.ok(), c.ok) << c.text;
      EXPECT_EQ(result.ok() ? result.value() : result.error(), c.text);
    }
  }
}

TEST(ElevateTest, AMissingRunnerIsAStartFailure) {
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().string());
  auto result = execute_command_with_gui_sudo(Platform::linux_desktop, "rm", {"-rf", "/x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to execute command: No such file or directory");
}

TEST(ElevateTest, LogsTheCommandLine) {
  LogCapture log;
  StandIns stand_ins;
  stand_ins.add("pkexec");
  ASSERT_TRUE(execute_command_with_gui_sudo(Platform::linux_desktop, "rm",
                                            {"-rf", "/Applications/it's.app"}));
  EXPECT_TRUE(log.contains(
      "[INFO][fetchwell::util] sudo command : pkexec rm -rf '/Applications/it'\\''s.app'"));
}

}  // namespace
}  // namespace fetchwell
