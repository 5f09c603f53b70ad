// What went wrong with one request for an archive's bytes, whether asking again later may go
// better, and how long to wait before asking: a pause that grows with each trouble in a row, the
// one the host asked for when it names one, never past the outage limit.
#pragma once

#include <chrono>
#include <optional>

#include "core/result.h"
#include "download/byte_ranges.h"
#include "download/download_state.h"
#include "net/backoff.h"
#include "net/http_request.h"

namespace fetchwell {

struct Trouble {
  Error error;
  bool transient = false;
  // The host turned the connection away (refused it, or answered 503 or 429 with no pause of its
  // own): perhaps it allows fewer connections than we opened.
  bool turned_away = false;
  std::optional<std::chrono::milliseconds> requested;  // the pause the host asked for
  long status = 0;                                     // the host's answer, when it gave one
};

// Trouble that waiting cannot end.
Trouble permanent_trouble(Error error);

// The trouble of a request that failed before an answer, by how it failed.
Trouble trouble_of(const Request& request, Error error);

// The trouble of an answer of `status`, with the pause its Retry-After asks for.
Trouble trouble_of_status(long status, const HeaderMap& headers, Error error);

// After trouble that waiting may end: the pause before asking again for `asked`, or, when the
// archive has been silent for the outage limit (or the host asks for a pause that would take it
// past that), the error that ends the download. Logged, for a support desk to read.
Result<std::chrono::milliseconds> pause_before_asking_again(DownloadState& state, Backoff& backoff,
                                                            const Trouble& trouble,
                                                            PartRange asked);

}  // namespace fetchwell
