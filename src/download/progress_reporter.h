// Turns the byte counts the download tasks send into "Downloading" events for the page.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/channel.h"
#include "core/events.h"
#include "download/progress_message.h"

namespace fetchwell {

// How often the reporter takes the speed, and tells it even when no byte arrives.
inline constexpr std::chrono::milliseconds kSpeedBeat{250};

// Keeps the latest count per key and emits, for every message, the share of `total` received
// (capped at 100 %; no number when `total` is 0) with the speed (speed_window.h). Once a first
// message came, it also emits every `beat`, so an outage shows while it lasts. A key's first
// count of an attempt is what was already on disk and did not arrive: every download attempt
// starts by telling it. Returns once every sender is gone.
void run_progress_reporter(Receiver<ProgressMessage> receiver, std::uint64_t total,
                           const EventSink& sink, std::chrono::milliseconds beat = kSpeedBeat);

}  // namespace fetchwell
