/*
 * Each piece that next() hands out must be answered by one done() or put_back(), or held_ never
 * reaches 0 and idle connections wait on.
 */
#include "download/piece_queue.h"

#include <algorithm>

namespace fetchwell {

PieceQueue::PieceQueue(std::vector<PartRange> pieces, std::size_t held)
    : pieces_(pieces.begin(), pieces.end()), held_(held) {}

std::optional<PartRange> PieceQueue::next(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return stopped_ || !pieces_.empty() || held_ == 0; });
  // A stop request ends the wait, but a piece still queued is handed out even then.
  if (stopped_ || pieces_.empty()) return std::nullopt;
  const PartRange piece = pieces_.front();
  pieces_.pop_front();
  ++held_;
  return piece;
}

void PieceQueue::done() {
  std::lock_guard lock(mutex_);
  --held_;
  changed_.notify_all();
}

void PieceQueue::put_back(PartRange rest) {
  std::lock_guard lock(mutex_);
  // Lowered under the same lock as the insert: a waiter seeing no pieces and none held would leave
  // for good.
  --held_;
  const auto at = std::find_if(pieces_.begin(), pieces_.end(),
                               [&](const PartRange& piece) { return piece.first > rest.first; });
  pieces_.insert(at, rest);
  changed_.notify_all();
}

void PieceQueue::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

}  // namespace fetchwell
