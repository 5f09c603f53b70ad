#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::TempDir;

TEST(ProcessTest, ArgumentsReachTheProgramUnchanged) {
  const std::vector<std::string> args = {"%s|",  "two words", "it's \"quoted\"", "$HOME",
                                         "`id`", "",          "a;b&&c",          "*"};
  auto result = run_process("printf", args);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, "two words|it's \"quoted\"|$HOME|`id`||a;b&&c|*|");
  EXPECT_EQ(result->exit_code, 0);
}

TEST(ProcessTest, CollectsBothStreamsEvenWhenEachOverflowsItsPipe) {
  // Far more than a pipe holds on both streams: reading one after the other would deadlock.
  auto result = run_process(
      "sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; head -c 5 /dev/zero"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out.size(), 300005u);
  EXPECT_EQ(result->err.size(), 200000u);
}

TEST(ProcessTest, ReportsTheExitCodeOrNoneAfterASignal) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{"exit 0", 0, "Some(0)"},
                                         {"exit 3", 3, "Some(3)"},
                                         {"kill -9 $$", std::nullopt, "None"}}) {
    auto result = run_process("sh", {"-c", c.script});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, c.code) << c.script;
    EXPECT_EQ(exit_code_text(result->exit_code), c.text) << c.script;
  }
}

TEST(ProcessTest, StandardInputIsEmpty) {
  auto result = run_process("cat", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->out, "");
}

TEST(ProcessTest, ChildKeepsDefaultBrokenPipeHandlingWhenWeIgnoreIt) {
  // The installer ignores SIGPIPE; a child inheriting that would complain instead of ending.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  sigaction(SIGPIPE, &ignore, &saved);
  auto result = run_process("sh", {"-c", "yes | head -c 1 >/dev/null"});
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->err, "");
}

TEST(ProcessTest, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  const auto not_executable = dir.path() / "plain";
  testing::write_file(not_executable, "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"fetchwell-no-such-program", "No such file or directory"},
           {(dir.path() / "missing").string(), "No such file or directory"},
           {not_executable.string(), "Permission denied"},
       }) {
    auto result = run_process(c.program, {});
    ASSERT_FALSE(result) << c.program;
    EXPECT_EQ(result.error(), c.error) << c.program;
    EXPECT_FALSE(start_detached(c.program, {})) << c.program;
  }
}

TEST(ProcessTest, DetachedProgramRunsInItsOwnSessionWithoutUs) {
  TempDir dir;
  const auto marker = dir.path() / "marker";
  // Field 6 of /proc/<pid>/stat is the session id; a session leader's equals its pid.
  auto started =
      start_detached("sh", {"-c", "sleep 0.2; echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > \"$1\"",
                            "sh", marker.string()});
  ASSERT_TRUE(started) << started.error();
  for (int i = 0; i < 500 && testing::read_file(marker).empty(); ++i) usleep(10000);
  const std::string text = testing::read_file(marker);
  ASSERT_FALSE(text.empty()) << "the detached program never ran";
  const auto space = text.find(' ');
  EXPECT_EQ(text.substr(0, space) + "\n", text.substr(space + 1));
  EXPECT_NE(std::to_string(getsid(0)) + "\n", text.substr(space + 1));
}

TEST(ProcessTest, AStopEndsTheRunningProgramAndStartsNoOtherUntilItsGuardIsGone) {
  std::stop_source stop;
  {
    const EndProcessesOnStop guard(stop.get_token());
    Result<ProcessOutput> slept = fail("did not run");
    std::thread sleeper([&] { slept = run_process("sleep", {"30"}); });
    // Once it is asleep, the stop comes.
    for (int i = 0;
         i < 500 &&
         run_process("pgrep", {"-x", "-P", std::to_string(getpid()), "sleep"})->exit_code != 0;
         ++i) {
      usleep(10000);
    }
    const auto asked = std::chrono::steady_clock::now();
    stop.request_stop();
    sleeper.join();
    ASSERT_TRUE(slept) << slept.error();
    EXPECT_EQ(slept->exit_code, std::nullopt) << "ended by a signal";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));

    auto refused = run_process("true", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), FailureKind::interrupted);
  }
  // The next installation starts its programs again.
  auto ran = run_process("true", {});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->exit_code, 0);
}

}  // namespace
}  // namespace fetchwell
