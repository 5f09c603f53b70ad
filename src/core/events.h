// The two events the native side sends the page, their payloads, and the sink they go through.
// Nothing below the command layer knows about windows: it is handed an EventSink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/failure_kind.h"

namespace fetchwell {

inline constexpr std::string_view kInstallStateChanged = "install_state_changed";
inline constexpr std::string_view kInstallFinished = "install_finished";
// A host asked for a pause that the installation waits out: {"seconds": N}. The unattended
// front end shows it; the page has no use for it.
inline constexpr std::string_view kInstallWaiting = "install_waiting";

// Delivers one event (name, compact JSON payload) to the page; failures are dropped.
using EventSink = std::function<void(std::string_view event, std::string payload)>;

enum class InstallState { parsing, downloading, installing };

std::string_view to_string(InstallState state);

struct InstallStatePayload {
  InstallState state = InstallState::parsing;
  std::optional<std::string> role;
  std::optional<double> progress;
  std::optional<std::uint64_t> total_bytes;
  // While downloading: the bytes that arrived over the last few seconds, per second (see
  // download/speed_window.h); nothing before the first byte and while the connection is lost.
  std::optional<std::uint64_t> bytes_per_second;
  // While downloading: no byte has arrived for long enough that the connection counts as lost.
  bool connection_lost = false;
};

struct InstallResult {
  bool error = false;
  std::optional<std::string> message;
  // With an error: what kind of failure it was, and for no_space the bytes to free when known.
  std::optional<FailureKind> kind;
  std::optional<std::uint64_t> space_needed;
};

// Compact JSON in field order; whole numbers keep one fractional digit, non-finite becomes null.
// A state payload writes `bytes_per_second` only when it is known and `connection_lost` only
// when true.
// An InstallResult writes `kind` (null on success) after `message`, and `space_needed` only
// when it is known.
std::string to_json(const InstallStatePayload& payload);
std::string to_json(const InstallResult& result);

// Reads back a payload that to_json(InstallStatePayload) wrote; nothing for any other text.
std::optional<InstallStatePayload> state_payload_from_json(std::string_view json);

// Emits kInstallWaiting for a pause of `seconds`.
void announce_wait(const EventSink& sink, std::uint64_t seconds);

// Reads back the seconds of a kInstallWaiting payload; nothing for any other text.
std::optional<std::uint64_t> wait_seconds_from_json(std::string_view json);

void update_install_state(const EventSink& sink, InstallState state,
                          std::optional<std::string> role = std::nullopt,
                          std::optional<double> progress = std::nullopt,
                          std::optional<std::uint64_t> total_bytes = std::nullopt);

}  // namespace fetchwell
