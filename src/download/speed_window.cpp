#include "download/speed_window.h"

namespace fetchwell {

void SpeedWindow::arrived(std::uint64_t bytes, double now) {
  if (bytes == 0) return;
  arrived_ += bytes;
  last_byte_at_ = now;
}

bool SpeedWindow::connection_lost(double now) const {
  return last_byte_at_ && now - *last_byte_at_ >= rule_.lost_after_ms;
}

void SpeedWindow::sample(double now) {
  // Waiting for a first byte, or for bytes to come back: the window starts from here.
  if (!last_byte_at_ || connection_lost(now)) {
    points_.assign(1, Point{now, arrived_});
    speed_.reset();
    return;
  }
  points_.push_back(Point{now, arrived_});
  while (points_.size() > 2 && points_[1].at <= now - rule_.window_ms) points_.pop_front();
  const Point& from = points_.front();
  if (now - from.at <= 0) return;
  speed_ = static_cast<double>(arrived_ - from.arrived) * 1000 / (now - from.at);
}

}  // namespace fetchwell
