#include "download/liveness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using Clock = Liveness::Clock;

// Bytes arriving at a pace, against a floor of 1 KiB/s: a trickle is no sign of life however long
// it goes on, a steady transfer is one with every chunk, and without a floor every byte is.
TEST(Liveness, BytesAreASignOfLifeOnlyWhenTheyKeepUpWithTheFloor) {
  struct Case {
    const char* name;
    std::uint64_t floor;
    std::uint64_t bytes;              // per arrival
    std::chrono::milliseconds every;  // between arrivals
    bool alive;                       // the last arrival is a sign of life
  };
  const Case cases[] = {
      {"a byte every 5 s", 1024, 1, 5000ms, false},
      {"a byte every 20 s", 1024, 1, 20000ms, false},
      {"1 KiB every second", 1024, 1024, 1000ms, true},
      {"1000 bytes every second", 1024, 1000, 1000ms, false},
      {"64 KiB every 50 ms", 1024, 65536, 50ms, true},
      {"no floor, a byte every 20 s", 0, 1, 20000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    Liveness liveness(c.floor, start);
    Clock::time_point at = start;
    for (int i = 0; i < 30; ++i) {
      at += c.every;
      liveness.arrived(c.bytes, at);
    }
    EXPECT_EQ(liveness.last(), c.alive ? at : start);
  }
}

TEST(Liveness, AConnectionGrantedAtLastIsASignOfLifeAndStartsTheCountAfresh) {
  const Clock::time_point start{};
  Liveness liveness(1024, start);
  liveness.arrived(512, start + 1s);
  EXPECT_EQ(liveness.last(), start);
  liveness.mark_alive(start + 2s);
  EXPECT_EQ(liveness.last(), start + 2s);
  liveness.arrived(1024, start + 3s);
  EXPECT_EQ(liveness.last(), start + 3s) << "a KiB in the second since the last sign of life";
  liveness.mark_alive(start + 1s);
  EXPECT_EQ(liveness.last(), start + 3s) << "the last sign of life never goes back";
}

}  // namespace
}  // namespace fetchwell
