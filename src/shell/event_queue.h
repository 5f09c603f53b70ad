// Events bound for the page, collected from any thread and handed to the UI thread in batches:
// one delivery script per batch, in emission order. One script per event would stall the main
// loop for up to a second under a flood of progress events; a batch costs about as much as a
// single event.
//
// Download progress is the one flood: a "Downloading" state event carries the whole state, so
// a run of them with nothing in between collapses to the latest, and they reach the page at most
// every 100 ms (the page redraws at most every 150 ms anyway). Every other event is delivered
// as it was emitted, and nothing overtakes anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fetchwell::shell {

class EventQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // Called (from the pushing thread) when the queue needs a drain and none is scheduled yet.
  using Wake = std::function<void()>;
  // Whether the page listens to an event right now.
  using Wanted = std::function<bool(std::string_view event)>;

  // The shortest spacing of two deliveries that carry download progress.
  static constexpr std::chrono::milliseconds kProgressInterval{100};

  struct Batch {
    std::string script;  // empty when nothing wanted was taken
    std::size_t events = 0;
    bool more = false;  // events are left that may go now: keep the drain scheduled
    // Events are left, but the first of them is progress that may not go before this time.
    std::optional<Clock::time_point> hold_until;
  };

  explicit EventQueue(Wake wake);

  // Any thread. `payload` must be JSON text (bytes that are not UTF-8 become U+FFFD); anything
  // else is dropped and false returned. The page receives the payload's fields in their order.
  bool push(std::string_view event, std::string_view payload);

  // UI thread. Takes events in order until the script reaches about `max_bytes` or progress has
  // to wait; events the page does not listen to are taken and dropped. With nothing left the
  // drain is unscheduled; while progress waits it stays scheduled (the caller drains again at
  // `hold_until`).
  Batch take(std::size_t max_bytes, const Wanted& wanted, Clock::time_point now);

 private:
  struct Entry {
    std::string event;
    std::string text;       // ["event",payload] as compact JSON
    bool progress = false;  // a "Downloading" state event
  };

  Wake wake_;
  std::mutex mutex_;
  std::deque<Entry> queue_;
  bool scheduled_ = false;
  std::optional<Clock::time_point> last_progress_;  // when progress last went out
};

// The script that hands `entries` (comma-separated ["event",payload] texts) to the page.
std::string delivery_script(std::string_view entries);

}  // namespace fetchwell::shell
