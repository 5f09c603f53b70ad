// When an archive last showed that it is still coming. A byte that arrives is a sign of life only
// when the bytes since the last sign keep up with a floor (1 KiB/s, say): a host that trickles a
// byte now and then, just often enough to stay below every read time-out, is as good as silent, and
// the download ends at the outage limit as it would for a silent one.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace fetchwell {

class Liveness {
 public:
  using Clock = std::chrono::steady_clock;

  // `floor`: the bytes a second that count as arriving; 0 makes every byte a sign of life.
  explicit Liveness(std::uint64_t floor, Clock::time_point now = Clock::now());

  // `bytes` arrived at `now` (from any thread).
  void arrived(std::uint64_t bytes, Clock::time_point now = Clock::now());
  // A sign of life other than bytes: a connection the host's limit let us have at last.
  void mark_alive(Clock::time_point now = Clock::now());
  // The last sign of life.
  Clock::time_point last() const;

 private:
  const std::uint64_t floor_;
  mutable std::mutex mutex_;
  Clock::time_point last_;
  std::uint64_t since_last_ = 0;  // bytes that arrived since the last sign of life
};

}  // namespace fetchwell
