/*
 * Turns install progress and results into one-line JSON, keys in the order they are assigned. A
 * progress update is packed into a payload, serialised and handed to the caller's sink; a result's
 * text is just returned.
 */
#include "events.h"

#include <nlohmann/json.hpp>

namespace fetchwell {

namespace {

// An empty optional becomes a JSON null, so the key stays present; a value of 0 is still written
// as 0.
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
  // Reached only by a value that matches no case above.
  return "";
}

std::string to_json(const InstallStatePayload& payload) {
  nlohmann::ordered_json json;
  json["state"] = to_string(payload.state);
  json["role"] = or_null(payload.role);
  // The JSON writer prints NaN and infinities as null, which is what the page expects.
  json["progress"] = or_null(payload.progress);
  json["total_bytes"] = or_null(payload.total_bytes);
  // With `replace`, invalid UTF-8 in `role` becomes U+FFFD; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const InstallResult& result) {
  nlohmann::ordered_json json;
  json["error"] = result.error;
  json["message"] = or_null(result.message);
  json["kind"] = result.kind ? nlohmann::ordered_json(to_string(*result.kind)) : nullptr;
  // Unlike `message` and `kind`, this key is left out when unset, not written as null.
  if (result.space_needed) json["space_needed"] = *result.space_needed;
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void update_install_state(const EventSink& sink, InstallState state,
                          std::optional<std::string> role, std::optional<double> progress,
                          std::optional<std::uint64_t> total_bytes) {
  // An empty std::function-like sink means nobody listens, so nothing is serialised.
  if (!sink) return;
  sink(kInstallStateChanged,
       to_json(InstallStatePayload{state, std::move(role), progress, total_bytes}));
}

}  // namespace fetchwell
