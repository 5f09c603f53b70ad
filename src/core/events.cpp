/*
 * Writes installation states, results and waits as JSON for an EventSink, and reads the state and
 * wait payloads back. The readers parse without exceptions and return nothing when the required
 * field is missing or has the wrong type. State names come from to_string in both directions, so
 * writer and reader cannot drift apart.
 */
#include "core/events.h"

#include <nlohmann/json.hpp>

namespace fetchwell {

namespace {

// Writes an absent value as null, so the key is still present in the output.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

std::string_view to_string(InstallState state) {
  switch (state) {
    case InstallState::parsing:
      return "Parsing";
    case InstallState::downloading:
      return "Downloading";
    case InstallState::installing:
      return "Installing";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

std::string to_json(const InstallStatePayload& payload) {
  nlohmann::ordered_json json;
  json["state"] = to_string(payload.state);
  json["role"] = or_null(payload.role);
  // The JSON writer prints NaN and infinities as null, which is what the page expects.
  json["progress"] = or_null(payload.progress);
  json["total_bytes"] = or_null(payload.total_bytes);
  if (payload.bytes_per_second) json["bytes_per_second"] = *payload.bytes_per_second;
  if (payload.connection_lost) json["connection_lost"] = true;
  // With `replace`, invalid UTF-8 in a string such as the role becomes a replacement character;
  // the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const InstallResult& result) {
  nlohmann::ordered_json json;
  json["error"] = result.error;
  json["message"] = or_null(result.message);
  json["kind"] = result.kind ? nlohmann::ordered_json(to_string(*result.kind)) : nullptr;
  if (result.space_needed) json["space_needed"] = *result.space_needed;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<InstallStatePayload> state_payload_from_json(std::string_view json) {
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  // A parse failure yields a discarded value, which is not an object either, so this one test
  // covers both cases.
  if (!doc.is_object()) return std::nullopt;
  const auto state = doc.find("state");
  if (state == doc.end() || !state->is_string()) return std::nullopt;
  InstallStatePayload payload;
  bool known = false;
  // A new state must be added to this list too, or its payloads are refused on reading.
  for (InstallState candidate :
       {InstallState::parsing, InstallState::downloading, InstallState::installing}) {
    if (state->get_ref<const std::string&>() == to_string(candidate)) {
      payload.state = candidate;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // From here on the fields are optional: one that is missing, null or of another type keeps its
  // default and does not spoil the payload. A negative total, for example, is not an unsigned
  // number and is skipped.
  if (const auto role = doc.find("role"); role != doc.end() && role->is_string()) {
    payload.role = role->get<std::string>();
  }
  if (const auto progress = doc.find("progress"); progress != doc.end() && progress->is_number()) {
    payload.progress = progress->get<double>();
  }
  if (const auto total = doc.find("total_bytes");
      total != doc.end() && total->is_number_unsigned()) {
    payload.total_bytes = total->get<std::uint64_t>();
  }
  if (const auto speed = doc.find("bytes_per_second");
      speed != doc.end() && speed->is_number_unsigned()) {
    payload.bytes_per_second = speed->get<std::uint64_t>();
  }
  if (const auto lost = doc.find("connection_lost"); lost != doc.end() && lost->is_boolean()) {
    payload.connection_lost = lost->get<bool>();
  }
  return payload;
}

// The payload carries no speed and no lost connection, so both keys are left out of the JSON. An
// empty sink makes the call do nothing.
void update_install_state(const EventSink& sink, InstallState state,
                          std::optional<std::string> role, std::optional<double> progress,
                          std::optional<std::uint64_t> total_bytes) {
  if (!sink) return;
  sink(kInstallStateChanged, to_json(InstallStatePayload{state, std::move(role), progress,
                                                         total_bytes, std::nullopt, false}));
}

void announce_wait(const EventSink& sink, std::uint64_t seconds) {
  if (!sink) return;
  // Built by hand, since a number needs no escaping: 30 gives {"seconds":30}.
  sink(kInstallWaiting, "{\"seconds\":" + std::to_string(seconds) + "}");
}

std::optional<std::uint64_t> wait_seconds_from_json(std::string_view json) {
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  // The key is checked before the lookup because operator[] on a const object must not be given a
  // missing key. Values such as -1 or 1.5 are refused.
  if (!parsed.is_object() || !parsed.contains("seconds") ||
      !parsed["seconds"].is_number_unsigned()) {
    return std::nullopt;
  }
  return parsed["seconds"].get<std::uint64_t>();
}

}  // namespace fetchwell
