// The pauses between requests after trouble: their bounds, what a host may ask for, and how a
// fleet of installers that meets the same outage comes back to a recovering host.
#include "net/backoff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(BackoffTest, PausesStayUnderACeilingThatDoublesUpToItsLimit) {
  Backoff backoff(BackoffPolicy{}, 7);
  const std::vector<milliseconds> ceilings = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  for (int round = 0; round < 2; ++round) {
    for (const milliseconds ceiling : ceilings) {
      const milliseconds pause = backoff.next();
      EXPECT_GE(pause, 0ms);
      EXPECT_LE(pause, ceiling);
    }
    backoff.progressed();  // the next trouble starts over from the first ceiling
  }
  // Full jitter: the pauses under one ceiling spread over all of it.
  milliseconds shortest = 1s;
  milliseconds longest = 0ms;
  for (int i = 0; i < 200; ++i) {
    backoff.progressed();
    const milliseconds pause = backoff.next();
    shortest = std::min(shortest, pause);
    longest = std::max(longest, pause);
  }
  EXPECT_LT(shortest, 100ms);
  EXPECT_GT(longest, 900ms);
}

TEST(BackoffTest, AHostsRequestedPauseIsTheLeastAndIsCapped) {
  Backoff backoff(BackoffPolicy{}, 3);
  EXPECT_GE(backoff.next(5s), 5s);
  EXPECT_LE(backoff.next(5s), 5s);  // the ceiling is 4 s here
  EXPECT_EQ(backoff.next(std::chrono::hours(2)), std::chrono::minutes(10));
}

TEST(BackoffTest, RetryAfterIsSecondsOrAnHttpDate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto date = std::chrono::system_clock::from_time_t(1445412480);
  struct Case {
    std::string value;
    std::chrono::system_clock::time_point now;
    std::optional<milliseconds> pause;
  };
  const std::vector<Case> cases = {
      {"5", date, 5s},
      {" 120 ", date, 120s},
      {"0", date, 0ms},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date - 10s, 10s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", date + 10s, 0ms},  // already past
      {"99999999999999999999999", date, std::chrono::hours(24)},
      {"", date, std::nullopt},
      {"-1", date, std::nullopt},
      {"5 seconds", date, std::nullopt},
      {"soon", date, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"");
    EXPECT_EQ(requested_pause(c.value, c.now), c.pause);
  }
}

TEST(BackoffTest, PausesAreWrittenAsPeopleReadThem) {
  EXPECT_EQ(pause_text(350ms), "350 ms");
  EXPECT_EQ(pause_text(1234ms), "1.2 s");
  EXPECT_EQ(pause_text(45'400ms), "45 s");
  EXPECT_EQ(pause_text(2min), "120 s");
}

// 1,000 installers ask their host for a piece once a second each, at times of their own. The
// host fails every request for a minute; each installer meeting that failure pauses as the
// backoff says and asks again, and goes back to its pace once it is answered. When the host
// recovers, no tenth of a second brings it more than twice the requests of a steady one, and the
// outage itself thins the requests out instead of multiplying them.
TEST(BackoffTest, AFleetComesBackToARecoveringHostSpreadOut) {
  constexpr int kClients = 1000;
  constexpr milliseconds kPace = 1s;
  constexpr milliseconds kBin = 100ms;
  constexpr milliseconds kDownFrom = 20s;
  constexpr milliseconds kDownUntil = 80s;
  constexpr milliseconds kEnd = 160s;
  std::vector<int> requests(kEnd / kBin, 0);
  std::mt19937_64 phases(42);
  std::vector<Backoff> backoffs;
  std::vector<milliseconds> next_at;
  for (int i = 0; i < kClients; ++i) {
    backoffs.emplace_back(BackoffPolicy{}, 1000 + i);
    next_at.push_back(milliseconds(std::uniform_int_distribution<int>(0, 999)(phases)));
  }
  std::vector<bool> back(kClients, false);  // answered again after the outage
  for (int i = 0; i < kClients; ++i) {
    while (next_at[i] < kEnd) {
      const milliseconds at = next_at[i];
      ++requests[at / kBin];
      const bool failed = at >= kDownFrom && at < kDownUntil;
      if (failed) {
        next_at[i] = at + backoffs[i].next();
      } else {
        backoffs[i].progressed();
        back[i] = back[i] || at >= kDownUntil;
        next_at[i] = at + kPace;
      }
    }
  }
  const double steady = static_cast<double>(kClients) * kBin.count() / kPace.count();
  const auto bin = [&](milliseconds at) { return static_cast<std::size_t>(at / kBin); };
  const int peak = *std::max_element(requests.begin() + bin(kDownUntil), requests.end());
  EXPECT_LE(peak, 2 * steady) << "recovery peak per " << kBin.count() << " ms";
  double late_outage = 0;
  for (std::size_t b = bin(kDownUntil - 30s); b < bin(kDownUntil); ++b) late_outage += requests[b];
  EXPECT_LT(late_outage / static_cast<double>(bin(30s)), steady / 5)
      << "requests per bin in the outage's last 30 s";
  EXPECT_EQ(std::count(back.begin(), back.end(), true), kClients);
}

}  // namespace
}  // namespace fetchwell
