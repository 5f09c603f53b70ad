#include "download/batched_counts.h"

#include <utility>

namespace fetchwell {

bool BatchedCounts::add(std::uint64_t bytes) {
  unsent_ += bytes;
  const auto now = Clock::now();
  if (unsent_ < kCountBatch && now - sent_at_ < kCountInterval) return true;
  sent_at_ = now;
  return flush();
}

bool BatchedCounts::flush() { return unsent_ == 0 || counts_.send(std::exchange(unsent_, 0)); }

}  // namespace fetchwell
