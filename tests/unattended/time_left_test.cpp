// The time left of a download: the cases the page's own tests hold its rule to, and the page's
// recorded download fed to both this estimate and the page's, which must say the same thing at
// every moment.
#include "unattended/time_left.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "download/speed_window.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using json = nlohmann::json;

struct Step {
  double ms;
  double rate;  // bytes per second
};

struct Fed {
  TimeLeft estimate;
  double at = 0;
  double done = 0;
  double total = 0;
};

// A download made of steps, sampled every `every` ms.
Fed feed(const std::vector<Step>& steps, double every = 100, double total = 1e9) {
  Fed fed{TimeLeft{}, 0, 0, total};
  fed.estimate.sample(0, 0, total, std::nullopt);
  for (const Step& step : steps) {
    for (double passed = 0; passed < step.ms; passed += every) {
      fed.at += every;
      fed.done += step.rate * every / 1000;
      fed.estimate.sample(fed.at, fed.done, total, step.rate);
    }
  }
  return fed;
}

TEST(TimeLeft, IsTheBytesStillToComeOverASteadySpeedRoundedUp) {
  Fed fed = feed({{8000, 3000}}, 100, 100000);
  ASSERT_DOUBLE_EQ(fed.done, 24000);
  EXPECT_EQ(fed.estimate.seconds_left(fed.at), 26u);  // 76000 bytes at 3000 a second: 25.3 s
}

TEST(TimeLeft, IsNotGivenWhenTheRuleSaysNothingCanBeForetold) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    double later;  // ms after the last sample
  } cases[] = {
      {"downloading for under 2 s", {{1900, 1000}}, 0},
      {"no byte for 3 s", {{8000, 1000}}, 3000},
      {"nothing arrived yet", {{8000, 0}}, 0},
      {"the speed halved within the last second", {{8000, 10000}, {800, 1}}, 0},
      {"the speed doubled within the last second", {{8000, 1000}, {600, 50000}}, 0},
  };
  for (const auto& c : cases) {
    const Fed fed = feed(c.steps);
    EXPECT_EQ(fed.estimate.seconds_left(fed.at + c.later), std::nullopt) << c.what;
  }
}

TEST(TimeLeft, CountsTheConnectionAsLostAfterThreeSecondsWithoutAByte) {
  Fed fed = feed({{8000, 1000}}, 100, 20000);
  EXPECT_FALSE(fed.estimate.connection_lost(fed.at + 2999));
  EXPECT_TRUE(fed.estimate.connection_lost(fed.at + 3000));
  // no new bytes: still lost
  fed.estimate.sample(fed.at + 3500, fed.done, fed.total, std::nullopt);
  EXPECT_TRUE(fed.estimate.connection_lost(fed.at + 3500));
  fed.estimate.sample(fed.at + 4000, fed.done + 10, fed.total, 40);
  EXPECT_FALSE(fed.estimate.connection_lost(fed.at + 4000));
}

TEST(TimeLeft, DependsOnTheSpeedNotOnHowOftenItIsSampled) {
  const std::vector<Step> steps = {{10000, 5000}, {3000, 1000}, {4000, 3000}};
  const Fed sparse = feed(steps, 1000);
  const Fed dense = feed(steps, 50);
  const auto left = sparse.estimate.seconds_left(sparse.at);
  ASSERT_TRUE(left);
  EXPECT_EQ(dense.estimate.seconds_left(dense.at), left);
}

TEST(TimeLeft, TakesACountThatStartsOverAsTheBytesStillToCome) {
  Fed fed = feed({{10000, 20000}}, 100, 1e6);
  EXPECT_EQ(fed.estimate.seconds_left(fed.at), 40u);  // 800000 bytes at 20000 a second
  // The archive failed its digest: its 200000 bytes start again from 0.
  fed.estimate.sample(fed.at + 100, 0, fed.total, 20000);
  fed.estimate.sample(fed.at + 200, 2000, fed.total, 20000);
  EXPECT_FALSE(fed.estimate.connection_lost(fed.at + 200));
  EXPECT_EQ(fed.estimate.seconds_left(fed.at + 200), 50u);  // 998000 bytes at 20000 a second
}

struct Sample {
  double at;
  double done;
  double total;
  std::optional<double> speed;  // as the progress reporter would have measured it
};

// The Downloading events of a recording of the page's, as the page samples them.
std::vector<Sample> downloads(const json& recording) {
  std::vector<Sample> samples;
  for (const auto& event : recording["events"]) {
    const auto& payload = event[2];
    if (event[1] != "install_state_changed" || payload["state"] != "Downloading") continue;
    const double total = payload["total_bytes"].get<double>();
    samples.push_back(
        {event[0].get<double>(), total * payload["progress"].get<double>() / 100, total, {}});
  }
  // The reporter's speed: what arrived between events, taken on its beat.
  SpeedWindow window;
  double beat = samples.empty() ? 0 : samples.front().at;
  window.sample(beat);
  double previous = 0;
  for (Sample& s : samples) {
    for (; beat + 250 <= s.at; beat += 250) window.sample(beat + 250);
    if (s.done > previous) window.arrived(static_cast<std::uint64_t>(s.done - previous), s.at);
    previous = s.done;
    s.speed = window.bytes_per_second();
  }
  return samples;
}

const std::string kFixture =
    std::string(FETCHWELL_SOURCE_DIR) + "/page/test/fixtures/halving-download.json";

TEST(TimeLeft, ARecordedDownloadWhoseSpeedHalvesIsForetoldWithinAQuarter) {
  const auto samples = downloads(json::parse(testing::read_file(kFixture)));
  ASSERT_GT(samples.size(), 100u);
  double end = 0;
  for (const auto& s : samples) {
    if (s.done >= s.total) {
      end = s.at;
      break;
    }
  }
  ASSERT_GT(end, 0);
  TimeLeft estimate;
  int judged = 0;
  int close = 0;
  for (const auto& s : samples) {
    estimate.sample(s.at, s.done, s.total, s.speed);
    const double remained = (end - s.at) / 1000;
    if (s.done < 0.1 * s.total || remained <= 3) continue;
    ++judged;
    const auto shown = estimate.seconds_left(s.at);
    close += shown && std::abs(static_cast<double>(*shown) - remained) <= 0.25 * remained;
  }
  EXPECT_GT(judged, 100);
  EXPECT_GE(close, judged * 8 / 10);
}

// The page's own estimate, run by node on the same recording: what it shows after each sample,
// and a second later.
std::optional<json> page_estimates(const std::vector<Sample>& samples) {
  json fed = json::array();
  for (const auto& s : samples) {
    fed.push_back({s.at, s.done, s.total, s.speed ? json(*s.speed) : json(nullptr)});
  }
  const std::string script = R"(
    import { createTimeLeft } from ')" +
                             std::string(FETCHWELL_SOURCE_DIR) +
                             R"(/page/src/timeLeft.js';
    const estimate = createTimeLeft();
    const out = [];
    for (const [at, done, total, speed] of JSON.parse(process.argv[1])) {
      estimate.sample(at, done, total, speed);
      out.push([estimate.secondsLeft(at), estimate.secondsLeft(at + 1000),
                estimate.connectionLost(at + 1000)]);
    }
    console.log(JSON.stringify(out));
  )";
  auto run = run_process("node", {"--input-type=module", "-e", script, fed.dump()});
  if (!run || run->exit_code != 0) return std::nullopt;
  return json::parse(run->out, nullptr, false);
}

TEST(TimeLeft, SaysWhatThePageSaysAtEveryMomentOfARecordedDownload) {
  const auto samples = downloads(json::parse(testing::read_file(kFixture)));
  const auto page = page_estimates(samples);
  if (!page || !page->is_array()) GTEST_SKIP() << "node cannot run the page's estimate here";
  ASSERT_EQ(page->size(), samples.size());
  TimeLeft estimate;
  int given = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    estimate.sample(s.at, s.done, s.total, s.speed);
    const auto& expected = (*page)[i];
    for (int later : {0, 1}) {
      const auto ours = estimate.seconds_left(s.at + 1000 * later);
      const json theirs = expected[later];
      if (theirs.is_null()) {
        EXPECT_EQ(ours, std::nullopt) << "sample " << i << " +" << later << " s";
      } else {
        EXPECT_EQ(ours, theirs.get<std::uint64_t>()) << "sample " << i << " +" << later << " s";
        ++given;
      }
    }
    EXPECT_EQ(estimate.connection_lost(s.at + 1000), expected[2].get<bool>()) << "sample " << i;
  }
  EXPECT_GT(given, 100) << "the recording must exercise the estimate, not only its silences";
}

}  // namespace
}  // namespace fetchwell
