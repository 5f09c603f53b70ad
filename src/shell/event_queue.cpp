#include "shell/event_queue.h"

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "core/utf8.h"

namespace fetchwell::shell {

namespace {

// Ordered: the page reads the payload's fields in the order the emitter wrote them.
using Json = nlohmann::ordered_json;

bool is_progress(std::string_view event, const Json& payload) {
  if (event != kInstallStateChanged || !payload.is_object()) return false;
  auto state = payload.find("state");
  return state != payload.end() && *state == to_string(InstallState::downloading);
}

}  // namespace

EventQueue::EventQueue(Wake wake) : wake_(std::move(wake)) {}

bool EventQueue::push(std::string_view event, std::string_view payload) {
  // Parse and re-render on the emitting thread: the UI thread then only concatenates, and a
  // payload that is not JSON can never end the script literal early.
  auto parsed = Json::parse(payload, nullptr, false);
  // An error text from the system may carry bytes that are not UTF-8; the event still matters
  // (install_finished is sent once), so repair the text rather than drop the event.
  if (parsed.is_discarded() && !is_valid_utf8(payload)) {
    parsed = Json::parse(to_valid_utf8(payload), nullptr, false);
  }
  if (parsed.is_discarded()) return false;
  const bool progress = is_progress(event, parsed);
  Entry entry{std::string(event),
              Json::array({std::string(event), std::move(parsed)})
                  .dump(-1, ' ', false, Json::error_handler_t::replace),
              progress};
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (progress && !queue_.empty() && queue_.back().progress) {
      queue_.back() = std::move(entry);  // the page would only ever use the latest
    } else {
      queue_.push_back(std::move(entry));
    }
    if (!scheduled_) {
      scheduled_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
  return true;
}

EventQueue::Batch EventQueue::take(std::size_t max_bytes, const Wanted& wanted,
                                   Clock::time_point now) {
  std::deque<Entry> taken;
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    const bool progress_may_go = !last_progress_ || now >= *last_progress_ + kProgressInterval;
    bool took_progress = false;
    std::size_t bytes = 0;
    while (!queue_.empty() && (taken.empty() || bytes < max_bytes)) {
      if (queue_.front().progress && !progress_may_go) {
        batch.hold_until = *last_progress_ + kProgressInterval;
        break;
      }
      took_progress = took_progress || queue_.front().progress;
      bytes += queue_.front().text.size() + 1;
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (took_progress) last_progress_ = now;
    batch.more = !queue_.empty() && !batch.hold_until;
    if (queue_.empty()) scheduled_ = false;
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
