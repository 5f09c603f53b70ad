// Events bound for the page, collected from any thread and handed to the UI thread in batches:
// one delivery script per batch, in emission order, nothing dropped. One script per event would
// stall the main loop for up to a second under a flood of progress events; a batch costs about
// as much as a single event.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace fetchwell::shell {

class EventQueue {
 public:
  // Called (from the pushing thread) when the queue needs a drain and none is scheduled yet.
  using Wake = std::function<void()>;
  // Whether the page listens to an event right now.
  using Wanted = std::function<bool(std::string_view event)>;

  struct Batch {
    std::string script;  // empty when nothing wanted was taken
    std::size_t events = 0;
    bool more = false;  // events are left: keep the drain scheduled
  };

  explicit EventQueue(Wake wake);

  // Any thread. `payload` must be JSON text (bytes that are not UTF-8 become U+FFFD); anything
  // else is dropped and false returned.
  bool push(std::string_view event, std::string_view payload);

  // UI thread. Takes events in order until the script reaches about `max_bytes`; events the
  // page does not listen to are taken and dropped. With nothing left the drain is unscheduled.
  Batch take(std::size_t max_bytes, const Wanted& wanted);

 private:
  struct Entry {
    std::string event;
    std::string text;  // ["event",payload] as compact JSON
  };

  Wake wake_;
  std::mutex mutex_;
  std::deque<Entry> queue_;
  bool scheduled_ = false;
};

// The script that hands `entries` (comma-separated ["event",payload] texts) to the page.
std::string delivery_script(std::string_view entries);

}  // namespace fetchwell::shell
