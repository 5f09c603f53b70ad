/*
 * Drives the command dispatcher as the frontend would, by name and JSON arguments, with window,
 * exit and installer replaced by recorders. Harness owns those recorders and the threads that the
 * handler starts; its call method dispatches, joins the threads and hands back the reply. Results
 * may be read only after that join. Log, home folder and environment are captured or redirected
 * for the tests that touch them.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempHome;

// Runs the commands with a spawner that keeps its jobs until the test joins them.
struct Harness {
  // Scripts sent to the tracer window, in order of arrival.
  std::vector<std::string> tracer_scripts;
  std::vector<InstallArgs> installs;
  int closes = 0;
  // Stays empty until a command asks for the exit, so status 0 differs from no exit at all.
  std::optional<int> exit_status;
  std::vector<std::jthread> jobs;
  // The callbacks hold the address of this Harness, so it has to stay where it was built.
  CommandHandler handler{
      AppHandle{[](std::string_view, std::string) {},
                [this](std::string script) { tracer_scripts.push_back(std::move(script)); },
                [this] { ++closes; }, [this](int status) { exit_status = status; }},
      [this](std::function<void()> job) { jobs.emplace_back(std::move(job)); },
      [this](const InstallArgs& args, const AppHandle&) { installs.push_back(args); }};

  // Turns the callback style of dispatch into a return value. A command that never replies gives
  // the error "no reply", so the method does not suit quit_app.
  Result<json> call(std::string_view name, const json& args) {
    std::optional<Result<json>> answer;
    handler.dispatch(name, args, [&](Result<json> result) { answer = std::move(result); });
    // Joining before the return keeps the reply callback from outliving the local answer it writes
    // to.
    for (auto& job : jobs) job.join();
    // A thread can be joined only once, so finished jobs must not meet the next call.
    jobs.clear();
    if (!answer) return fail("no reply");
    return std::move(*answer);
  }
};

// A complete, valid set of install arguments; one test removes a key at a time from a copy.
const json kInstallArgs = {{"name", "Orvella"},   {"appId", "com.o"},    {"feedUrl", "http://f"},
                           {"business", "music"}, {"product", "tarnix"}, {"brand", "orvella"}};

// Names are matched exactly: other case, a hyphen for the underscore, a trailing space or a longer
// word all fail, and the error repeats the name as sent.
TEST(CommandDispatchTest, UnknownNamesAreRejectedAsSent) {
  Harness h;
  for (const char* name : {"Log", "quit-app", "INIT", "install ", "", "logs"}) {
    auto result = h.call(name, json::object());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), std::string("command ") + name + " not found");
  }
}

// Covers missing keys, wrong types, null, and arguments that are no object. The checks at the end
// show that no rejected command left a trace in the installer, the tracer, the log or the home
// folder.
TEST(CommandDispatchTest, BadArgumentsAreRejectedBeforeTheBodyRuns) {
  LogCapture capture;
  TempHome home;
  Harness h;
  const struct {
    const char* name;
    json args;
    const char* argument;
  } cases[] = {
      {"log", json::object(), "message"},
      {"log", {{"message", 42}}, "message"},
      {"log", json::array(), "message"},
      {"post_state_to_tracer", {{"url", nullptr}}, "url"},
      {"write_extra_app_info", {{"name", "Orvella"}}, "info"},
      {"write_extra_app_info", {{"name", true}, {"info", "{}"}}, "name"},
      {"install", json::object(), "name"},
  };
  for (const auto& c : cases) {
    auto result = h.call(c.name, c.args);
    ASSERT_FALSE(result) << c.name << " " << c.args;
    // The message has to name both the argument, in backticks, and the command, so the frontend's
    // mistake can be found from it.
    EXPECT_NE(result.error().find(std::string("`") + c.argument + "`"), std::string::npos)
        << result.error();
    EXPECT_NE(result.error().find(c.name), std::string::npos) << result.error();
  }
  // Each of the six keys is required on its own, so the other five never make up for a missing
  // one.
  for (const char* missing : {"name", "appId", "feedUrl", "business", "product", "brand"}) {
    json args = kInstallArgs;
    args.erase(missing);
    auto result = h.call("install", args);
    ASSERT_FALSE(result) << missing;
    EXPECT_NE(result.error().find(std::string("`") + missing + "`"), std::string::npos);
  }
  EXPECT_TRUE(h.installs.empty());
  EXPECT_TRUE(h.tracer_scripts.empty());
  EXPECT_EQ(capture.text(), "");
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/Orvella/app-extra-info.json"));
}

TEST(CommandDispatchTest, LogWritesTheMessageUnchanged) {
  LogCapture capture;
  Harness h;
  auto result = h.call("log", {{"message", "frontend init\nsecond line"}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result.value().is_null());
  // Only the end is compared, because what the logger writes before the level is not fixed. The
  // line break inside the message stays raw.
  EXPECT_TRUE(capture.text().ends_with("[INFO][fetchwell] frontend init\nsecond line\n"));
}

// An unset variable, a set one and one with unusable bytes are tried in turn, each in its own
// block so that the environment is restored between them.
TEST(CommandDispatchTest, InitAnswersTheTrackingOverride) {
  LogCapture capture;
  Harness h;
  {
    ScopedEnv unset("TRACE_URL", std::nullopt);
    auto result = h.call("init", json::object());
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), json(R"({"env":{"traceURL":""}})"));
    EXPECT_TRUE(capture.has_message("start init installer app, "));
  }
  {
    // Quotes and a backslash show that the value is escaped once, by the JSON writer, while the
    // log has it as it is.
    ScopedEnv set("TRACE_URL", R"(http://127.0.0.1:9/t?a="b"\c)");
    auto result = h.call("init", json::object());
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), json(R"({"env":{"traceURL":"http://127.0.0.1:9/t?a=\"b\"\\c"}})"));
    EXPECT_TRUE(capture.has_message(R"(start init installer app, http://127.0.0.1:9/t?a="b"\c)"));
  }
  {
    // The bytes FF FE are not UTF-8 and cannot go into a JSON string, so the answer is the same as
    // for an unset variable.
    ScopedEnv invalid("TRACE_URL", "http://x/\xff\xfe");
    EXPECT_EQ(h.call("init", json::object()).value(), json(R"({"env":{"traceURL":""}})"));
  }
}

TEST(CommandDispatchTest, PostStateToTracerNavigatesTheTracerWindow) {
  LogCapture capture;
  Harness h;
  ASSERT_TRUE(h.call("post_state_to_tracer", {{"url", "http://t/x?state=Parsing"}}));
  ASSERT_EQ(h.tracer_scripts.size(), 1u);
  // location.replace leaves no history entry, so repeated state posts do not pile up in the
  // window.
  EXPECT_EQ(h.tracer_scripts[0], "window.location.replace('http://t/x?state=Parsing')");
  EXPECT_TRUE(capture.has_message("postStateToTracker http://t/x?state=Parsing"));
}

// The address ends up inside a single-quoted JavaScript string. Quotes, backslashes, control
// characters and the separators U+2028 and U+2029 are escaped; double quotes and other text beyond
// ASCII pass unchanged.
TEST(TracerScriptTest, EscapesEverythingThatCouldEndTheLiteral) {
  // A backslash followed by a quote becomes three backslashes and a quote, since each of the two
  // is escaped by itself. Some inputs are split into adjacent literals because a hex escape in C++
  // would swallow a following letter such as "e".
  const struct {
    std::string url;
    std::string literal;
  } cases[] = {
      {"http://a/b", "http://a/b"},
      {"http://a/'); alert(1); ('", R"(http://a/\'); alert(1); (\')"},
      {R"(http://a/\'x)", R"(http://a/\\\'x)"},
      {"a\nb\rc\td\x01"
       "e\x7f",
       R"(a\nb\rc\x09d\x01e\x7f)"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       R"(a\u2028b\u2029c)"},
      {"http://a/é?q=\"x\"", "http://a/é?q=\"x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tracer_navigation_script(c.url), "window.location.replace('" + c.literal + "')");
  }
}

TEST(CommandDispatchTest, InstallRunsOffTheCallerWithEveryArgument) {
  Harness h;
  auto result = h.call("install", kInstallArgs);
  ASSERT_TRUE(result);
  ASSERT_EQ(h.installs.size(), 1u);
  const auto& args = h.installs[0];
  // All six values differ, so two swapped fields would show.
  EXPECT_EQ(
      std::vector<std::string>(
          {args.name, args.app_id, args.feed_url, args.business, args.product, args.brand}),
      std::vector<std::string>({"Orvella", "com.o", "http://f", "music", "tarnix", "orvella"}));
}

// Calls dispatch directly, because here the missing reply is the expected result.
TEST(CommandDispatchTest, QuitAppClosesTheWindowThenExitsAfterTheDelay) {
  LogCapture capture;
  Harness h;
  std::optional<Result<json>> answer;
  // Taken before the dispatch, so the measured time covers the whole delay and cannot come out too
  // short.
  const auto start = std::chrono::steady_clock::now();
  h.handler.dispatch("quit_app", json::object(), [&](Result<json> r) { answer = std::move(r); });
  // The window and exit recorders are read only after the job has ended.
  for (auto& job : h.jobs) job.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(answer) << "quit_app never resolves";
  EXPECT_EQ(h.closes, 1);
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_GE(elapsed, std::chrono::milliseconds(kQuitDelayMs));
  EXPECT_TRUE(capture.has_message("quit app"));
}

TEST(CommandDispatchTest, WriteExtraAppInfoStoresTheTextOrNothing) {
  LogCapture capture;
  TempHome home;
  Harness h;
  const auto dir = home.path() / ".local/share/Orvella";
  // The test makes the folder itself, as the command writes only into an existing one.
  std::filesystem::create_directories(dir);
  const auto file = dir / "app-extra-info.json";

  // Empty info is a success that writes no file and no log line.
  ASSERT_TRUE(h.call("write_extra_app_info", {{"name", "Orvella"}, {"info", ""}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(capture.text(), "");

  ASSERT_TRUE(h.call("write_extra_app_info", {{"name", "Orvella"}, {"info", R"({"a":[1,2]})"}}));
  ASSERT_TRUE(h.call("write_extra_app_info", {{"name", "Orvella"}, {"info", "not json"}}));
  // The second call replaced the first text, and what is stored need not be JSON.
  EXPECT_EQ(testing::read_file(file), "not json");
  EXPECT_TRUE(capture.has_message(R"(write_extra_app_info {"a":[1,2]})"));
  EXPECT_TRUE(capture.has_message("write_extra_app_info not json"));

  // The folder is not created here; a failed write is not an error of the command.
  EXPECT_TRUE(h.call("write_extra_app_info", {{"name", "Missing"}, {"info", "x"}}));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".local/share/Missing"));
}

}  // namespace
}  // namespace fetchwell
