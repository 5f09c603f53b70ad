// Passes the byte counts of a request on in batches: every message wakes the forwarding loop and,
// through it, the progress reporter, and neither needs to hear of every chunk.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/channel.h"

namespace fetchwell {

// Byte counts go out once this many bytes or this much time has gathered since the last.
inline constexpr std::uint64_t kCountBatch = 256 * 1024;
inline constexpr std::chrono::milliseconds kCountInterval{50};

class BatchedCounts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BatchedCounts(const Sender<std::uint64_t>& counts) : counts_(counts) {}

  // Counts `bytes` that are in the file; false when a batch was due and the channel is closed.
  bool add(std::uint64_t bytes);

  // Sends what has gathered; false when the channel is closed.
  bool flush();

 private:
  const Sender<std::uint64_t>& counts_;
  std::uint64_t unsent_ = 0;
  Clock::time_point sent_at_ = Clock::now();
};

}  // namespace fetchwell
