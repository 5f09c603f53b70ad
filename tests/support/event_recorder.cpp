/*
 * Collects events under a mutex as they arrive and hands tests copies of them, parsing payloads on
 * request.
 */
#include "support/event_recorder.h"

namespace fetchwell::testing {

EventSink EventRecorder::sink() {
  return [this](std::string_view name, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
  };
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::json> EventRecorder::payloads(std::string_view name) const {
  std::vector<nlohmann::json> out;
  // events() returns a copy and releases the mutex first, so parsing does not hold up the sink.
  for (const auto& event : events()) {
    if (event.name == name) out.push_back(event.json());
  }
  return out;
}

}  // namespace fetchwell::testing
