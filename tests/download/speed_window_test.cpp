// The speed a person is told: what arrived over the last 3 s of wall time, taken on a beat.
#include "download/speed_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace fetchwell {
namespace {

struct Burst {
  double from_ms;
  double to_ms;
  double bytes_per_second;  // sent in bursts every 50 ms
};

// Feeds bursts of arrivals and takes the figure every 250 ms up to `until`; the figures taken.
std::vector<std::optional<double>> play(const std::vector<Burst>& bursts, double until) {
  SpeedWindow window;
  std::vector<std::optional<double>> figures;
  window.sample(0);
  for (double beat = 250; beat <= until; beat += 250) {
    for (const Burst& burst : bursts) {
      for (double at = burst.from_ms; at < burst.to_ms; at += 50) {
        if (at >= beat - 250 && at < beat) {
          window.arrived(static_cast<std::uint64_t>(burst.bytes_per_second / 20), at);
        }
      }
    }
    window.sample(beat);
    figures.push_back(window.bytes_per_second());
  }
  return figures;
}

// The figure at `ms` (a multiple of 250).
std::optional<double> at(const std::vector<std::optional<double>>& figures, double ms) {
  return figures[static_cast<std::size_t>(ms / 250) - 1];
}

TEST(SpeedWindow, IsWhatArrivedOverTheLastThreeSeconds) {
  // 3 MB/s for 6 s, then half of it.
  const auto figures = play({{0, 6000, 3e6}, {6000, 20000, 1.5e6}}, 20000);
  EXPECT_NEAR(*at(figures, 5000), 3e6, 3e6 * 0.02);
  // Half way through the change: 1.5 s of each speed.
  EXPECT_NEAR(*at(figures, 7500), 2.25e6, 2.25e6 * 0.05);
  EXPECT_NEAR(*at(figures, 10000), 1.5e6, 1.5e6 * 0.02);
}

TEST(SpeedWindow, StartsAtTheFirstByteNotAtTheStart) {
  // The connection takes 2 s to bring its first byte: the wait does not count.
  const auto figures = play({{2000, 8000, 1e6}}, 8000);
  EXPECT_EQ(at(figures, 1750), std::nullopt);
  EXPECT_NEAR(*at(figures, 3000), 1e6, 1e6 * 0.05);
}

TEST(SpeedWindow, AnOutageSaysLostAndDoesNotDragTheFigureDownAfterwards) {
  const auto figures = play({{0, 5000, 2e6}, {15000, 25000, 2e6}}, 25000);
  // The first 3 s of silence still hold what arrived before it, falling.
  EXPECT_LT(*at(figures, 6500), 2e6);
  // Then the connection counts as lost: no figure.
  for (double ms = 8000; ms < 15000; ms += 250) EXPECT_EQ(at(figures, ms), std::nullopt) << ms;
  // Bytes again: the figure is the new bytes' from the first beat on, not diluted by the outage.
  for (double ms = 15500; ms <= 25000; ms += 250) {
    ASSERT_TRUE(at(figures, ms)) << ms;
    EXPECT_NEAR(*at(figures, ms), 2e6, 2e6 * 0.1) << ms;
  }
}

TEST(SpeedWindow, CountsTheConnectionAsLostAfterThreeSecondsWithoutAByte) {
  SpeedWindow window;
  EXPECT_FALSE(window.connection_lost(10000));  // no byte yet: waiting, not lost
  window.arrived(100, 1000);
  EXPECT_FALSE(window.connection_lost(3999));
  EXPECT_TRUE(window.connection_lost(4000));
  window.arrived(0, 4500);  // nothing arrived
  EXPECT_TRUE(window.connection_lost(4500));
}

}  // namespace
}  // namespace fetchwell
