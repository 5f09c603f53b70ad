// Download settings for tests whose hosts stay broken on purpose: pauses of at most 200 ms and
// a short outage limit, so that waiting trouble out takes moments, not minutes.
#pragma once

#include <chrono>

#include "download/download.h"
#include "net/backoff.h"

namespace fetchwell::testing {

inline constexpr BackoffPolicy kQuickBackoff{
    std::chrono::milliseconds(20), std::chrono::milliseconds(200), std::chrono::minutes(10)};

inline DownloadSettings quick_downloads(std::chrono::milliseconds outage_limit) {
  DownloadSettings settings;
  settings.outage_limit = outage_limit;
  settings.backoff = kQuickBackoff;
  return settings;
}

}  // namespace fetchwell::testing
