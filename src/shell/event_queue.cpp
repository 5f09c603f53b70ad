#include "shell/event_queue.h"

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace fetchwell::shell {

EventQueue::EventQueue(Wake wake) : wake_(std::move(wake)) {}

bool EventQueue::push(std::string_view event, std::string_view payload) {
  // Parse and re-render on the emitting thread: the UI thread then only concatenates, and a
  // payload that is not JSON can never end the script literal early.
  auto parsed = nlohmann::json::parse(payload, nullptr, false);
  // An error text from the system may carry bytes that are not UTF-8; the event still matters
  // (install_finished is sent once), so repair the text rather than drop the event.
  if (parsed.is_discarded() && !is_valid_utf8(payload)) {
    parsed = nlohmann::json::parse(to_valid_utf8(payload), nullptr, false);
  }
  if (parsed.is_discarded()) return false;
  Entry entry{std::string(event),
              nlohmann::json::array({std::string(event), std::move(parsed)})
                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(entry));
    if (!scheduled_) {
      scheduled_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
  return true;
}

EventQueue::Batch EventQueue::take(std::size_t max_bytes, const Wanted& wanted) {
  std::deque<Entry> taken;
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 0;
    while (!queue_.empty() && (taken.empty() || bytes < max_bytes)) {
      bytes += queue_.front().text.size() + 1;
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    batch.more = !queue_.empty();
    if (!batch.more) scheduled_ = false;
  }
  // Filtering happens here, on the UI thread, where the page's subscriptions live.
  std::string entries;
  for (const auto& entry : taken) {
    if (wanted && !wanted(entry.event)) continue;
    if (!entries.empty()) entries += ',';
    entries += entry.text;
    ++batch.events;
  }
  if (batch.events > 0) batch.script = delivery_script(entries);
  return batch;
}

std::string delivery_script(std::string_view entries) {
  std::string script = "window.__fetchwell&&window.__fetchwell.deliver([";
  script += entries;
  script += "]);";
  return script;
}

}  // namespace fetchwell::shell
