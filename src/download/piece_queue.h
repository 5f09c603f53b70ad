// Hands out the missing pieces of an archive in file order to whichever connection frees up
// first. A piece that a connection had to give up goes back in its place and is handed out next.
// A connection that finds nothing to take waits while others still hold pieces, since one of
// them may come back; the queue ends when nothing is left and nobody holds a piece, or when it is
// stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "download/byte_ranges.h"

namespace fetchwell {

class PieceQueue {
 public:
  // `pieces` in file order; `held` pieces are out already (the probe's).
  PieceQueue(std::vector<PartRange> pieces, std::size_t held);

  // The first piece left in file order, once there is one; nothing once the queue has ended, or
  // when `stop` is asked while there is none to take.
  std::optional<PartRange> next(const std::stop_token& stop);

  // A piece handed out is done with (complete, or the download ends).
  void done();

  // What is left of a piece handed out goes back, to be handed out next in file order: before
  // every piece left that starts after it.
  void put_back(PartRange rest);

  // Ends the queue: nothing more is handed out, and every wait ends.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<PartRange> pieces_;
  std::size_t held_ = 0;
  bool stopped_ = false;
};

}  // namespace fetchwell
