// Turns the byte counts the download tasks send into "Downloading" events for the page.
#pragma once

#include <cstdint>

#include "core/channel.h"
#include "core/events.h"
#include "download/progress_message.h"

namespace fetchwell {

// Keeps the latest count per key and emits, for every message, the share of `total` received
// (capped at 100 %; no number when `total` is 0). Returns once every sender is gone.
void run_progress_reporter(Receiver<ProgressMessage> receiver, std::uint64_t total,
                           const EventSink& sink);

}  // namespace fetchwell
