// The download speed as a person means it: the bytes that arrived over the last few seconds of
// wall time, divided by those seconds. Bytes are counted as they arrive but the figure is taken
// on a clock (sample()), never per arrival: arrivals come in bursts, and a rate measured over
// the microseconds between two of them says nothing. The window begins again at the first byte
// and after the connection counted as lost, so neither the wait for a first byte nor an outage
// drags the figure down once bytes flow. Bytes that were already on disk (a resumed download)
// never arrive here: only what came over the network in this run counts.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace fetchwell {

struct SpeedRule {
  double window_ms = 3000;      // the bytes of this much wall time make the figure
  double lost_after_ms = 3000;  // no byte for this long: the connection counts as lost
};

class SpeedWindow {
 public:
  explicit SpeedWindow(SpeedRule rule = {}) : rule_(rule) {}

  // `bytes` came over the network at `now` (ms of a clock that only goes forward).
  void arrived(std::uint64_t bytes, double now);
  // Takes the figure at `now`: to be called on a regular beat.
  void sample(double now);

  // Bytes per second as of the latest sample; nothing before the first byte and while the
  // connection counts as lost.
  std::optional<double> bytes_per_second() const { return speed_; }
  // Whether no byte has come for `lost_after_ms` at `now` (never before the first byte).
  bool connection_lost(double now) const;

 private:
  struct Point {
    double at;
    std::uint64_t arrived;  // every byte that arrived up to `at`
  };

  SpeedRule rule_;
  std::uint64_t arrived_ = 0;
  std::optional<double> last_byte_at_;
  std::deque<Point> points_;  // from the last one at least window_ms old to the latest
  std::optional<double> speed_;
};

}  // namespace fetchwell
