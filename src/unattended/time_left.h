// The time left of a download, estimated from (time, bytes done) samples taken while it runs. The
// installer page tells its user the time left by the same rule, with the same constants, so a
// script and a window say the same thing:
//   - the speed is an exponential moving average of the measured rate, weighted by the real time
//     between samples (time constant 5 s), started by the first rate measured;
//   - the time left is the bytes still to come over that speed, rounded up to whole seconds;
//   - it is given only after 5 s of downloading, with a speed above 0, a byte in the last 3 s
//     (else the connection counts as lost) and a speed that changed by less than 25 % over the
//     last 2 s; otherwise there is none.
// A download attempt that starts its bytes over (a digest mismatch) shows as fewer bytes done:
// the count restarts from there, and the interval measures no rate.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace fetchwell {

struct TimeLeftRule {
  double smoothing_ms = 5000;
  double warm_up_ms = 5000;
  double lost_after_ms = 3000;
  double stable_over_ms = 2000;
  double stable_change = 0.25;
};

class TimeLeft {
 public:
  explicit TimeLeft(TimeLeftRule rule = {}) : rule_(rule) {}

  // A sample at `at` ms (any clock that only goes forward): `done` of `total` bytes.
  void sample(double at, double done, double total);

  // The whole seconds left at `now`, when the rule gives them.
  std::optional<std::uint64_t> seconds_left(double now) const;

  // Whether, at `now`, no byte has come for so long that the connection counts as lost.
  bool connection_lost(double now) const;

  // The smoothed speed in bytes per second, once a rate has been measured.
  std::optional<double> speed() const { return speed_; }

 private:
  struct Point {
    double at;
    double value;
  };

  // The speed as it stood `stable_over_ms` before `now`, if it was measured by then.
  std::optional<double> speed_before(double now) const;

  TimeLeftRule rule_;
  std::optional<double> started_at_;
  std::optional<Point> previous_;  // where the next rate is measured from (value: bytes done)
  double latest_ = 0;              // bytes done at the latest sample
  double total_ = 0;
  std::optional<double> speed_;
  std::optional<double> last_byte_at_;
  // (at, speed) after every change of the speed, from the last one at least stable_over_ms old.
  std::deque<Point> speeds_;
};

}  // namespace fetchwell
