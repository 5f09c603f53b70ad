// The time left of a download, from (time, bytes done, speed) samples taken while it runs. The
// speed is the one the progress reporter measured (download/speed_window.h: the bytes that
// arrived over the last 3 s of wall time), so the figure shown and the time left agree. The
// installer page tells its user the time left by the same rule, with the same constants, so a
// script and a window say the same thing:
//   - the time left is the bytes still to come over the speed, rounded up to whole seconds;
//   - it is given only after 2 s of downloading, with a speed above 0, a byte in the last 3 s
//     (else the connection counts as lost) and a speed that changed by less than 25 % over the
//     last second; otherwise there is none.
// A download attempt that starts its bytes over (a digest mismatch) shows as fewer bytes done:
// the bytes still to come grow by as much.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace fetchwell {

struct TimeLeftRule {
  double warm_up_ms = 2000;
  double lost_after_ms = 3000;
  double stable_over_ms = 1000;
  double stable_change = 0.25;
};

class TimeLeft {
 public:
  explicit TimeLeft(TimeLeftRule rule = {}) : rule_(rule) {}

  // A sample at `at` ms (any clock that only goes forward): `done` of `total` bytes, at `speed`
  // bytes a second (nothing while it is not known).
  void sample(double at, double done, double total, std::optional<double> speed);

  // The whole seconds left at `now`, when the rule gives them.
  std::optional<std::uint64_t> seconds_left(double now) const;

  // Whether, at `now`, no byte has come for so long that the connection counts as lost.
  bool connection_lost(double now) const;

  // The latest speed in bytes per second, when known.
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
  double latest_ = 0;  // bytes done at the latest sample
  double total_ = 0;
  std::optional<double> speed_;
  std::optional<double> last_byte_at_;
  // (at, speed) of every known speed, from the last one at least stable_over_ms old.
  std::deque<Point> speeds_;
};

}  // namespace fetchwell
