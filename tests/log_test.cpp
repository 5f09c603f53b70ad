#include "log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "identity.h"
#include "platform/folders.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// Formats a record with a chosen time directly, without a logger or an output, so the result can
// be compared in full.
std::string format_at(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                      std::string_view target, std::string_view message) {
  spdlog::details::log_msg msg(when, spdlog::source_loc{}, target, level, message);
  spdlog::memory_buf_t out;
  log::make_line_formatter()->format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLineTest, FormatsEveryLevelInUtcWhateverTheTimeZone) {
  ScopedEnv tz("TZ", "Asia/Kathmandu");
  // The C library takes over a changed TZ for local time only on this call; without it the zone
  // might have no effect on the test.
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
  // A line break in the message is written as it stands, and only the end of the record is added.
  EXPECT_EQ(format_at(when, spdlog::level::info, log::kDownload, "two\nlines"),
            "[2024-07-29][08:15:02][INFO][fetchwell::download] two\nlines\n");
}

// The argument may stand at any position, but it must match whole: another case, an added value or
// a trailing space does not count.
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

// A file of exactly 40000 bytes is kept and the new record follows its text; one byte more and the
// file starts afresh. Both old texts begin with 40000 times "a", so that beginning tells whether
// the old content survived.
TEST(LogSetupTest, DiscardsOnlyAFileLargerThanTheLimit) {
  for (std::uintmax_t size : {std::uintmax_t{40000}, std::uintmax_t{40001}}) {
    TempDir dir;
    const auto file = dir.path() / "x.log";
    testing::write_file(file, std::string(size, 'a'));
    ASSERT_TRUE(log::setup({false, dir.path(), "x.log", false}));
    log::get(log::kMain)->info("fresh");
    // The file is read straight after the record is made, so the record must reach it without a
    // later flush.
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
    // Makes sure that the setup call, and not something earlier, creates the folder.
    ASSERT_FALSE(std::filesystem::exists(*dir));
    ASSERT_TRUE(log::setup({false, *dir, "Orvella Installer.log", false}));
    // The file exists after setup alone, before any record is written.
    EXPECT_TRUE(std::filesystem::exists(*dir / "Orvella Installer.log"));
  }
  EXPECT_EQ(*log_dir(Platform::mac, kBundleIdentifier),
            home.path() / "Library/Logs/com.orvella.tarnix.converter.installer");
}

TEST(LogSetupTest, FailsWhenTheFolderCannotBeCreated) {
  TempDir dir;
  // A folder cannot be created below a plain file, whatever rights the user has, so this fails for
  // an administrator too.
  testing::write_file(dir.path() / "blocker", "a plain file");
  auto result = log::setup({false, dir.path() / "blocker" / "logs", "x.log", false});
  EXPECT_FALSE(result);
  EXPECT_NE(result.error().find("blocker"), std::string::npos);
}

// Eight threads write 500 records each, so exactly 4000 lines must come out, each of them whole.
TEST(LogConcurrencyTest, LinesOfConcurrentWritersNeverInterleave) {
  LogCapture capture(false);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  {
    // The threads are joined when this vector goes out of scope, so all the records are written
    // before the lines are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string payload(200, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log::get(log::kUtil)->info("{} {}", t, payload);
      });
    }
  }
  // The back reference asks for 199 more of the captured letter, 200 in all, so a piece of another
  // thread's text inside the run breaks the match.
  const std::regex whole(
      R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[fetchwell::util\] (\d) ([a-h])\2{199})");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
    // Ties the number to the letters: thread 3 writes "d", and 'd' - 'a' is 3. A line joined from
    // two writers' parts would fail here.
    EXPECT_EQ(match[1].str()[0] - '0', match[2].str()[0] - 'a');
  }
}

}  // namespace
}  // namespace fetchwell
