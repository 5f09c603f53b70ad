// What an unattended installation writes while it runs, fed with a download recorded from the
// real program (its archive fails its digest and starts over again and again) on the
// recording's own clock, with the beats a running program would give.
#include "unattended/progress_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using json = nlohmann::json;

// One piece of text as the output handed it over, with the recording's time in milliseconds at
// that moment. The output passes on only text, so play() supplies the time.
struct Written {
  double at;
  std::string text;
};

// Plays `recording` into an output of `style`: every event at its time, the beats in between.
std::vector<Written> play(const json& recording, ProgressStyle style, int columns = 80) {
  std::vector<Written> written;
  // The sink below reads this by reference, so it must be set before each call into `output`;
  // otherwise a line would carry the time of an earlier step.
  double clock = 0;
  ProgressOutput output(
      style,
      [&](std::string_view text) {
        written.push_back({clock, std::string(text)});
      },
      columns);
  // Added to the events' times as it stands, so both count milliseconds. It must be above zero, or
  // the loop of beats below would never end.
  const double period = static_cast<double>(ProgressOutput::tick_period(style).count());
  // The first beat comes one period after the first event, so the recording must hold at least one
  // event.
  double next_tick = recording["events"][0][0].get<double>() + period;
  for (const auto& event : recording["events"]) {
    const double at = event[0].get<double>();
    // Beats due up to and including the event's time go first. With events at 0 and 2500 and a
    // period of 1000, beats fall at 1000 and 2000, then the event plays, and the next beat is due
    // at 3000.
    for (; next_tick <= at; next_tick += period) {
      clock = next_tick;
      output.tick(clock);
    }
    clock = at;
    if (event[1] == "install_state_changed") {
      output.update(*state_payload_from_json(event[2].dump()), at);
    } else if (event[2]["error"].get<bool>()) {
      // An event that is no state change ends the recording. It gives only the message; the kind
      // and exit status 8 are supplied here, and the JSON test looks for them in the last line.
      output.failed({true, event[2]["message"].get<std::string>(), FailureKind::damaged, {}}, 8);
    } else {
      output.succeeded("Installed Orvella");
    }
  }
  return written;
}

// Malformed text makes json::parse throw, which fails the test instead of playing a partial
// recording.
json recording(const char* name) {
  return json::parse(
      testing::read_file(std::string(FETCHWELL_SOURCE_DIR) + "/page/test/fixtures/" + name));
}

TEST(ProgressOutput, JsonLinesNeverGoBackAndComeEverySecondWhileDownloading) {
  const auto written = play(recording("digest-retry.json"), ProgressStyle::json);
  ASSERT_GT(written.size(), 10u);
  std::uint64_t done = 0;
  double previous = -1;
  int stages = 0;
  int again = 0;
  std::string stage;
  for (const auto& line : written) {
    ASSERT_TRUE(line.text.ends_with("\n"));
    const json object = json::parse(line.text);
    const std::string state = object["state"];
    // `stage` starts empty, so the first line counts as a stage too.
    if (state != stage) ++stages;
    if (object.value("again", false)) {
      // The new attempt is counted beside the height `done` keeps.
      EXPECT_LT(object["again_done"].get<std::uint64_t>(), object["done"].get<std::uint64_t>());
      ++again;
    }
    if (state == "Downloading") {
      // Equal is allowed: a beat during which nothing arrived, or a restart still below the
      // earlier height, repeats the figure.
      EXPECT_GE(object["done"].get<std::uint64_t>(), done) << line.text;
      done = object["done"];
      EXPECT_LE(done, object["total"].get<std::uint64_t>());
      // The gap is measured only between neighbouring download lines, so `previous` is never read
      // before a download line has set it.
      if (stage == "Downloading") {
        EXPECT_LE(line.at - previous, 1000) << line.text;
      }
      previous = line.at;
    }
    // Set last, because the checks above compare this line with the state of the one before.
    stage = state;
  }
  // Parsing, one download throughout (the restarts do not make a new stage), the failure.
  EXPECT_EQ(stages, 3);
  EXPECT_GT(again, 0) << "the archive downloaded again says so";
  EXPECT_EQ(json::parse(written.front().text), json::parse(R"({"state":"Parsing"})"));
  const json last = json::parse(written.back().text);
  EXPECT_EQ(last["state"], "failed");
  EXPECT_EQ(last["kind"], "damaged");
  EXPECT_EQ(last["exit_code"], 8);
}

TEST(ProgressOutput, JsonLinesShowASilenceAsNoSpeedAndNoTimeLeft) {
  std::vector<std::string> lines;
  ProgressOutput output(ProgressStyle::json,
                        [&](std::string_view text) { lines.emplace_back(text); });
  const std::uint64_t total = 10'000'000;
  double at = 0;
  // The third field is a percentage: at 8000 ms it is 8, which is 800,000 of the 10,000,000 bytes,
  // so the true speed is 100,000 bytes a second. The loop leaves `at` at 8100.
  for (; at <= 8000; at += 100) {
    // 1 % a second, as the reporter measured it
    output.update({InstallState::downloading, std::nullopt, at / 1000, total, 100000, false}, at);
    if (static_cast<int>(at) % 1000 == 0) output.tick(at);
  }
  const json flowing = json::parse(lines.back());
  EXPECT_NEAR(flowing["bytes_per_second"].get<double>(), 100000, 1000);
  EXPECT_TRUE(flowing["seconds_left"].is_number()) << flowing;
  // Nothing more arrives; the beats go on.
  const auto before = lines.size();
  // These beats fall at 9100 to 12100, the last of them 4100 ms after the final update. Each must
  // write a line although no figure has moved.
  for (int beat = 1; beat <= 4; ++beat) output.tick(at + 1000 * beat);
  ASSERT_EQ(lines.size(), before + 4);
  const json silent = json::parse(lines.back());
  EXPECT_EQ(silent["done"], flowing["done"]);
  EXPECT_EQ(silent["bytes_per_second"], 0);
  // With no speed there is no estimate, and null keeps that apart from 0 seconds left.
  EXPECT_TRUE(silent["seconds_left"].is_null());
}

TEST(ProgressOutput, OneLinePerStageThenTheFiguresADownloadEndedWith) {
  std::vector<std::string> lines;
  ProgressOutput output(ProgressStyle::json,
                        [&](std::string_view text) { lines.emplace_back(text); });
  output.update(
      {InstallState::parsing, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}, 0);
  output.update({InstallState::downloading, std::nullopt, 10.0, 1000, std::nullopt, false}, 100);
  // Only 100 ms after the previous download line, yet these figures must still appear ahead of the
  // first Installing line.
  output.update({InstallState::downloading, std::nullopt, 100.0, 1000, 9000, false}, 200);
  output.update({InstallState::installing, "ffmpeg", 0.0, 500, std::nullopt, false}, 300);
  // The same state and role again adds no line, while the changed role in the next update does.
  output.update({InstallState::installing, "ffmpeg", 0.0, 500, std::nullopt, false}, 310);
  output.update(
      {InstallState::installing, "installer", std::nullopt, std::nullopt, std::nullopt, false},
      400);
  output.succeeded("Installed");
  // An update after the outcome must write nothing.
  output.update(
      {InstallState::parsing, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}, 500);

  std::vector<json> got;
  for (const auto& line : lines) got.push_back(json::parse(line));
  const std::vector<json> expected = {
      json::parse(R"({"state":"Parsing"})"),
      json::parse(
          R"({"state":"Downloading","done":100,"total":1000,"bytes_per_second":0,"seconds_left":null})"),
      json::parse(
          R"({"state":"Downloading","done":1000,"total":1000,"bytes_per_second":9000,"seconds_left":null})"),
      json::parse(R"({"state":"Installing","role":"ffmpeg"})"),
      json::parse(R"({"state":"Installing","role":"installer"})"),
      json::parse(R"({"state":"success"})"),
  };
  // Comparing the whole list also catches an extra, missing or misplaced line.
  EXPECT_EQ(got, expected);
}

TEST(ProgressOutput, AFailureNamesItsKindExitStatusAndTheSpaceToFree) {
  std::vector<std::string> lines;
  ProgressOutput output(ProgressStyle::json,
                        [&](std::string_view text) { lines.emplace_back(text); });
  output.tell_log_at("/home/u/.local/state/x/Orvella Installer.log");
  output.failed({true, "not enough free space", FailureKind::no_space, 123456}, 9);
  output.failed({true, "again", FailureKind::internal, std::nullopt}, 12);
  ASSERT_EQ(lines.size(), 1u) << "nothing follows the last line";
  EXPECT_EQ(json::parse(lines[0]),
            json::parse(R"({"state":"failed","exit_code":9,"kind":"no_space",)"
                        R"("message":"not enough free space","space_needed":123456,)"
                        R"("log":"/home/u/.local/state/x/Orvella Installer.log"})"));
  for (const auto style : {ProgressStyle::plain, ProgressStyle::bar}) {
    std::string written;
    ProgressOutput words(style, [&](std::string_view text) { written += text; });
    words.tell_log_at("/home/u/Orvella Installer.log");
    words.failed({true, "gone", FailureKind::unreachable, std::nullopt}, 4);
    // The text starts with the words themselves: no bar was drawn, so the bar style has none to
    // erase.
    EXPECT_EQ(written,
              "Failed (unreachable, exit status 4): gone\nThe log is at /home/u/Orvella "
              "Installer.log\n");
  }
}

TEST(ProgressOutput, AWaitTheHostAskedForIsShownInEveryStyleButTheBar) {
  // Compared as raw text, so key order and the newline count here, unlike in the tests that parse
  // the lines.
  const std::vector<std::pair<ProgressStyle, std::vector<std::string>>> cases = {
      {ProgressStyle::json,
       {R"({"state":"Waiting","seconds":5,"message":"waiting 5 s as the host asked"})"
        "\n"}},
      {ProgressStyle::plain, {"waiting 5 s as the host asked\n"}},
      {ProgressStyle::none, {}},
  };
  for (const auto& [style, expected] : cases) {
    std::vector<std::string> lines;
    ProgressOutput output(style, [&](std::string_view text) { lines.emplace_back(text); });
    output.waiting(5);
    output.failed({true, "gone", FailureKind::host_error, std::nullopt}, 5);
    output.waiting(7);
    lines.resize(std::min(lines.size(), expected.size()));
    EXPECT_EQ(lines, expected) << "and nothing after the last line";
  }
}

TEST(ProgressOutput, PlainLinesComeAtMostOnceASecondAndNameEachStage) {
  const auto written = play(recording("halving-download.json"), ProgressStyle::plain);
  ASSERT_GT(written.size(), 20u);
  double previous = -1e9;
  std::vector<std::string> stages;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const auto& line = written[i];
    ASSERT_TRUE(line.text.ends_with("\n")) << line.text;
    EXPECT_EQ(line.text.find('\r'), std::string::npos);
    if (line.text.starts_with("Downloading ")) {
      // The figures a download ended with go out with the next stage, whenever that comes.
      const bool last = i + 1 < written.size() && !written[i + 1].text.starts_with("Downloading");
      // The first download line has no earlier one to be measured from, and the closing figures
      // may follow sooner than a second.
      if (!stages.empty() && stages.back() == "Downloading" && !last) {
        EXPECT_GE(line.at - previous, 1000) << line.text;
      }
      previous = line.at;
      // Only the name is kept, without the figures, so that the repeated download lines can be
      // merged below.
      stages.push_back("Downloading");
    } else {
      stages.push_back(line.text.substr(0, line.text.size() - 1));
    }
  }
  // std::unique merges neighbours only, so a stage that came back later would stay in the list and
  // fail the comparison.
  stages.erase(std::unique(stages.begin(), stages.end()), stages.end());
  EXPECT_EQ(stages, (std::vector<std::string>{"Parsing", "Downloading", "Installing node_modules",
                                              "Installing ffmpeg", "Installing codecs",
                                              "Installing installer", "Installed Orvella"}));
}

TEST(ProgressOutput, ABarIsRedrawnAtMostFourTimesASecondWithinTheTerminal) {
  constexpr int kColumns = 50;
  const auto written = play(recording("halving-download.json"), ProgressStyle::bar, kColumns);
  ASSERT_GT(written.size(), 20u);
  double previous = -1e9;
  // The last two: the bar taken away, and the outcome in its place.
  ASSERT_EQ(written[written.size() - 2].text, "\r\x1b[K");
  EXPECT_EQ(written.back().text, "Installed Orvella\n");
  // Stops before the last two writes, which are checked above and are not draws of the bar.
  for (std::size_t i = 0; i + 2 < written.size(); ++i) {
    const auto& draw = written[i];
    ASSERT_TRUE(draw.text.starts_with("\r")) << draw.text;
    ASSERT_TRUE(draw.text.ends_with("\x1b[K")) << draw.text;
    // The 4 bytes taken off are the carriage return and the three of the erase sequence. A draw of
    // 53 bytes leaves 49 and passes; 54 leaves 50, the full width, and fails.
    EXPECT_LT(draw.text.size() - 4, static_cast<std::size_t>(kColumns));
    // Unlike the plain lines, a change of stage earns no exception here. The far negative start of
    // `previous` lets the first draw pass.
    EXPECT_GE(draw.at - previous, 250);
    previous = draw.at;
  }
}

}  // namespace
}  // namespace fetchwell
