#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "core/identity.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

std::string format_at(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                      std::string_view target, std::string_view message) {
  spdlog::details::log_msg msg(when, spdlog::source_loc{}, target, level, message);
  spdlog::memory_buf_t out;
  log::make_line_formatter()->format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLineTest, FormatsEveryLevelInUtcWhateverTheTimeZone) {
  ScopedEnv tz("TZ", "Asia/Kathmandu");
  tzset();
  // 2024-07-29 08:15:02 UTC (and 14:00:02 in Kathmandu).
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1722240902)) +
                    std::chrono::milliseconds(999);
  const struct {
    spdlog::level::level_enum level;
    const char* name;
  } cases[] = {{spdlog::level::err, "ERROR"},
               {spdlog::level::warn, "WARN"},
               {spdlog::level::info, "INFO"},
               {spdlog::level::debug, "DEBUG"},
               {spdlog::level::trace, "TRACE"}};
  for (const auto& c : cases) {
    EXPECT_EQ(format_at(when, c.level, "fetchwell", "quit app"),
              std::string("[2024-07-29][08:15:02][") + c.name + "][fetchwell] quit app\n");
  }
  EXPECT_EQ(format_at(when, spdlog::level::info, log::kDownload, "two\nlines"),
            "[2024-07-29][08:15:02][INFO][fetchwell::download] two\nlines\n");
}

TEST(LogLevelTest, OnlyTheExactDebugArgumentRaisesTheLevel) {
  const struct {
    std::vector<std::string> args;
    bool debug;
  } cases[] = {{{}, false},          {{"--debug"}, true},  {{"--feed-url", "x", "--debug"}, true},
               {{"-debug"}, false},  {{"--Debug"}, false}, {{"--debug=1"}, false},
               {{"--debug "}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(log::debug_requested(c.args), c.debug) << ::testing::PrintToString(c.args);
  }
}

TEST(LogLevelTest, DebugRecordsPassOnlyAtDebugLevel) {
  {
    LogCapture capture(false);
    log::get(log::kParser)->debug("hidden detail");
    log::get(log::kParser)->info("visible");
    EXPECT_FALSE(capture.contains("hidden detail"));
    EXPECT_TRUE(capture.contains("[INFO][fetchwell::parser] visible"));
  }
  LogCapture capture(true);
  log::get(log::kParser)->debug("shown detail");
  EXPECT_TRUE(capture.contains("[DEBUG][fetchwell::parser] shown detail"));
}

TEST(LogSetupTest, DiscardsOnlyAFileLargerThanTheLimit) {
  for (std::uintmax_t size : {std::uintmax_t{40000}, std::uintmax_t{40001}}) {
    TempDir dir;
    const auto file = dir.path() / "x.log";
    testing::write_file(file, std::string(size, 'a'));
    ASSERT_TRUE(log::setup({false, dir.path(), "x.log", false}));
    log::get(log::kMain)->info("fresh");
    const auto content = testing::read_file(file);
    const bool kept = content.starts_with(std::string(40000, 'a'));
    EXPECT_EQ(kept, size == 40000) << size;
    EXPECT_TRUE(content.ends_with("[INFO][fetchwell] fresh\n")) << size;
  }
}

TEST(LogSetupTest, CreatesTheMissingLogsFolderInBothLayouts) {
  TempHome home;
  for (auto platform : {Platform::mac, Platform::linux_desktop}) {
    auto dir = log_dir(platform, kBundleIdentifier);
    ASSERT_TRUE(dir);
    ASSERT_FALSE(std::filesystem::exists(*dir));
    ASSERT_TRUE(log::setup({false, *dir, "Orvella Installer.log", false}));
    EXPECT_TRUE(std::filesystem::exists(*dir / "Orvella Installer.log"));
  }
  EXPECT_EQ(*log_dir(Platform::mac, kBundleIdentifier),
            home.path() / "Library/Logs/com.orvella.tarnix.converter.installer");
}

TEST(LogSetupTest, FailsWhenTheFolderCannotBeCreated) {
  TempDir dir;
  testing::write_file(dir.path() / "blocker", "a plain file");
  auto result = log::setup({false, dir.path() / "blocker" / "logs", "x.log", false});
  EXPECT_FALSE(result);
  EXPECT_NE(result.error().find("blocker"), std::string::npos);
}

TEST(LogConcurrencyTest, LinesOfConcurrentWritersNeverInterleave) {
  LogCapture capture(false);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string payload(200, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log::get(log::kUtil)->info("{} {}", t, payload);
      });
    }
  }
  const std::regex whole(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[fetchwell::util\] (\d) ([a-h])\2{199})");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    EXPECT_EQ(match[1].str()[0] - '0', match[2].str()[0] - 'a');
  }
}

TEST(LogOutsideTextTest, ControlCharactersAreEscaped) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain 1.2.3", "plain 1.2.3", "\"plain 1.2.3\""},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "\"a\\nb\\rc\\td\""},
      {"bell\a esc\x1b[31m nul" + std::string(1, '\0') + " del\x7f",
       "bell\\x07 esc\\x1b[31m nul\\x00 del\\x7f", "\"bell\\x07 esc\\x1b[31m nul\\x00 del\\x7f\""},
      // C1 controls (a lone CSI steers some terminals) and the Unicode line separators.
      {"csi\xC2\x9b"
       "2J nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9",
       "csi\\u{9b}2J nel\\u{85} ls\\u{2028} ps\\u{2029}",
       "\"csi\\u{9b}2J nel\\u{85} ls\\u{2028} ps\\u{2029}\""},
      // Letters beyond ASCII stay; bytes that are not UTF-8 are shown as bytes.
      {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"bad\xFF\xC3 end", "bad\\xff\\xc3 end", "\"bad\\xff\\xc3 end\""},
      {"say \"hi\" C:\\x", "say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(log::escaped(c.text), c.escaped);
    EXPECT_EQ(log::quoted(c.text), c.quoted);
  }
}

TEST(LogOutsideTextTest, LongTextsAreCutWithANote) {
  EXPECT_EQ(log::escaped(std::string(log::kMaxShownBytes, 'r')),
            std::string(log::kMaxShownBytes, 'r'));
  EXPECT_EQ(log::escaped(std::string(1 << 20, 'r')),
            std::string(log::kMaxShownBytes, 'r') + "… [" +
                std::to_string((1 << 20) - log::kMaxShownBytes) + " more bytes]");
  // The cut never splits a character.
  const std::string wide = std::string(log::kMaxShownBytes - 1, 'r') + "\xC3\xA9tail";
  EXPECT_EQ(log::quoted(wide),
            "\"" + std::string(log::kMaxShownBytes - 1, 'r') + "\"… [6 more bytes]");
}

// What a record carries reaches both outputs as one line: neither the file nor standard output
// shows a line that the text forged.
TEST(LogOutsideTextTest, NoForgedLineInTheFileOrOnStandardOutput) {
  TempDir dir;
  const auto captured = dir.path() / "stdout";
  const int saved = ::dup(STDOUT_FILENO);
  const int redirected = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(redirected, 0);
  std::fflush(stdout);
  ::dup2(redirected, STDOUT_FILENO);
  ::close(redirected);
  ASSERT_TRUE(log::setup({false, dir.path(), "x.log", true}));
  const std::string version = "1.0\n[2020-01-01][00:00:00][INFO][fetchwell] installer completed";
  log::get(log::kParser)->info("parse feed finish, verison {}", log::escaped(version));
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  LogCapture reset;  // the outputs go back to a file of the test's own

  const std::string line =
      "[INFO][fetchwell::parser] parse feed finish, verison 1.0\\n[2020-01-01][00:00:00][INFO]"
      "[fetchwell] installer completed\n";
  for (const auto& output : {dir.path() / "x.log", captured}) {
    SCOPED_TRACE(output.string());
    const std::string text = testing::read_file(output);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(text.ends_with(line)) << text;
  }
}

}  // namespace
}  // namespace fetchwell
