// The program's command line: what each option means, what is refused and how it is said, and
// the exit-code table that --help and the README show.
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/failure_kind.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, ReadsEveryOption) {
  const auto parsed =
      parse_command_line(Args{"--silent", "--progress", "json", "--feed-url", "https://h/f.yml",
                              "--network-timeout", "3", "--debug"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  const CommandLine& options = parsed.options;
  EXPECT_TRUE(options.silent);
  EXPECT_TRUE(options.debug);
  EXPECT_EQ(options.progress, ProgressStyle::json);
  EXPECT_EQ(options.feed_url, "https://h/f.yml");
  EXPECT_EQ(options.network_timeout, std::chrono::seconds(3));
  EXPECT_FALSE(options.help || options.version);

  const auto none = parse_command_line(Args{});
  ASSERT_FALSE(none.error);
  EXPECT_FALSE(none.options.silent);
  EXPECT_EQ(none.options.progress, std::nullopt);
  EXPECT_EQ(none.options.network_timeout, std::chrono::seconds(120));
  // The window takes the same options, but shows its own progress.
  EXPECT_FALSE(parse_command_line(Args{"--feed-url", "x", "--network-timeout", "30"}).error);
  // macOS's launcher may add the process serial number.
  EXPECT_FALSE(parse_command_line(Args{"-psn_0_12345"}).error);
}

TEST(CommandLine, RefusesWhatItDoesNotKnowOrCannotUseInOneLine) {
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--Debug"}, "unknown option --Debug"},
      {{"-debug"}, "unknown option -debug"},
      {{"--debug=1"}, "unknown option --debug=1"},
      {{"extra"}, "unexpected argument extra"},
      {{"--silent", "--progress", "xml"}, "--progress takes plain, json or none, not xml"},
      {{"--silent", "--progress"}, "--progress needs plain, json or none"},
      {{"--progress", "json"}, "--progress needs --silent: the window shows its own progress"},
      {{"--feed-url"}, "--feed-url needs an address"},
      {{"--feed-url", ""}, "--feed-url needs an address"},
      {{"--feed-url", "--silent"}, "--feed-url needs an address"},
      {{"--feed-url", "a", "--feed-url", "b"}, "--feed-url is given twice"},
      {{"--network-timeout", "0"}, "--network-timeout takes whole seconds from 1 to 86400, not 0"},
      {{"--network-timeout", "2.5"},
       "--network-timeout takes whole seconds from 1 to 86400, not 2.5"},
      {{"--network-timeout", "-3"},
       "--network-timeout takes whole seconds from 1 to 86400, not -3"},
      {{"--network-timeout", "86401"},
       "--network-timeout takes whole seconds from 1 to 86400, not 86401"},
      {{"--network-timeout", "9999999999999999999999"},
       "--network-timeout takes whole seconds from 1 to 86400, not 9999999999999999999999"},
      {{"--silent", "--bad\x1b[2J"}, "unknown option --bad\\x1b[2J"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed.error) << c.error;
    EXPECT_EQ(*parsed.error, c.error);
    EXPECT_EQ(parsed.error->find('\n'), std::string::npos);
  }
  // What was understood before the mistake stays known (a JSON reader still gets its line).
  EXPECT_EQ(parse_command_line(Args{"--silent", "--progress", "json", "--x"}).options.progress,
            ProgressStyle::json);
}

// The exit-code table's rows as the README writes them: | code | `kind` | when |.
std::vector<std::pair<std::string, std::string>> readme_rows() {
  const std::string readme = testing::read_file(std::string(FETCHWELL_SOURCE_DIR) + "/README.md");
  std::vector<std::pair<std::string, std::string>> rows;
  const std::regex row(R"(\n\| ([0-9 /]+) \| `([a-z_]+)` \| [^\n]+ \|)");
  for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it) {
    rows.emplace_back((*it)[1], (*it)[2]);
  }
  return rows;
}

TEST(CommandLine, HelpShowsTheOneTableOfExitCodesThatTheReadmeShows) {
  const std::string help = help_text("fetchwell");
  EXPECT_TRUE(help.starts_with(usage_text("fetchwell")));
  std::vector<std::pair<std::string, std::string>> table;
  for (const ExitCodeRow& row : exit_code_table()) {
    table.emplace_back(row.code, row.kind);
    EXPECT_NE(help.find(std::string(row.code) + std::string(11 - row.code.size(), ' ') +
                        std::string(row.kind)),
              std::string::npos)
        << row.kind;
    // The codes of the failure kinds, as the program exits with them.
    if (const auto kind = failure_kind_named(row.kind)) {
      const std::string code = std::to_string(exit_code(*kind));
      EXPECT_TRUE(std::string(row.code).starts_with(code)) << row.kind;
    } else {
      EXPECT_EQ(row.kind, "installed");
      EXPECT_EQ(row.code, "0");
    }
  }
  EXPECT_EQ(table.size(), 15u);
  EXPECT_EQ(readme_rows(), table);
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         for (std::size_t at = 0, next; at < help.size(); at = next + 1) {
           next = help.find('\n', at);
           lines.push_back(help.substr(at, next - at));
         }
         return lines;
       }()) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(CommandLine, HelpSaysWhereTheLogIsOnEachPlatform) {
  const std::string help = help_text("fetchwell");
  for (const char* place :
       {"$XDG_STATE_HOME/com.orvella.tarnix.converter.installer/", "~/.local/state",
        "~/Library/Logs/com.orvella.tarnix.converter.installer/", "Orvella Installer.log"}) {
    EXPECT_NE(help.find(place), std::string::npos) << place;
  }
}

TEST(CommandLine, TheProgramIsNamedAsItWasStarted) {
  EXPECT_EQ(program_name("/Applications/Orvella Installer.app/Contents/MacOS/fetchwell"),
            "fetchwell");
  EXPECT_EQ(program_name("fetchwell"), "fetchwell");
  EXPECT_EQ(program_name(""), "fetchwell");
  EXPECT_EQ(version_text(), "Orvella Installer 1.1.1\n");
}

}  // namespace
}  // namespace fetchwell
