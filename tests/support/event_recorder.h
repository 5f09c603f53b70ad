// An EventSink that keeps every event it is given, from any thread, for tests to read back.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/events.h"

namespace fetchwell::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // as sent
  nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

class EventRecorder {
 public:
  // The sink to hand to the code under test; it must not outlive the recorder.
  EventSink sink();
  std::vector<RecordedEvent> events() const;
  // The payloads of the events called `name`, parsed.
  std::vector<nlohmann::json> payloads(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace fetchwell::testing
