#include "unattended/time_left.h"

#include <algorithm>
#include <cmath>

namespace fetchwell {

void TimeLeft::sample(double at, double done, double total, std::optional<double> speed) {
  total_ = total;
  if (!started_at_) {
    started_at_ = at;
    last_byte_at_ = at;
  } else if (done > latest_) {
    last_byte_at_ = at;
  }
  latest_ = done;
  speed_ = speed;
  if (!speed) return;
  speeds_.push_back(Point{at, *speed});
  while (speeds_.size() > 1 && speeds_[1].at <= at - rule_.stable_over_ms) speeds_.pop_front();
}

bool TimeLeft::connection_lost(double now) const {
  return last_byte_at_ && now - *last_byte_at_ >= rule_.lost_after_ms;
}

std::optional<double> TimeLeft::speed_before(double now) const {
  std::optional<double> found;
  for (const Point& entry : speeds_) {
    if (entry.at > now - rule_.stable_over_ms) break;
    found = entry.value;
  }
  return found;
}

std::optional<std::uint64_t> TimeLeft::seconds_left(double now) const {
  if (!started_at_ || now - *started_at_ < rule_.warm_up_ms) return std::nullopt;
  if (!speed_ || !(*speed_ > 0) || connection_lost(now)) return std::nullopt;
  const auto before = speed_before(now);
  if (!before || !(std::abs(*speed_ - *before) < rule_.stable_change * *before)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(std::ceil(std::max(0.0, total_ - latest_) / *speed_));
}

}  // namespace fetchwell
