/*
 * Bytes add up across calls until they cover the floor for the whole time since the last sign;
 * only then do both start afresh.
 */
#include "download/liveness.h"

#include <algorithm>

namespace fetchwell {

Liveness::Liveness(std::uint64_t floor, Clock::time_point now) : floor_(floor), last_(now) {}

void Liveness::arrived(std::uint64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  since_last_ += bytes;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
  // Compared as milliseconds × bytes a second, so that no division rounds a trickle up.
  const auto owed = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)) * floor_;
  // At a floor of 1024, 2000 ms owe 2048 bytes: 2047 change nothing, 2048 renew the sign.
  if (since_last_ * 1000 < owed) return;
  last_ = now;
  since_last_ = 0;
}

void Liveness::mark_alive(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // `now` is read before the lock is taken, so it may be older than last_.
  if (now > last_) last_ = now;
  since_last_ = 0;
}

Liveness::Clock::time_point Liveness::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace fetchwell
