// One request for an archive's bytes on one connection, written into the file as they arrive:
// a piece by its range, or the whole archive in a plain request. Its answer is checked at the
// first byte of its body, before anything is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/channel.h"
#include "core/result.h"
#include "download/byte_ranges.h"
#include "download/download_state.h"
#include "download/host_connections.h"
#include "download/response_check.h"
#include "download/retry.h"
#include "net/http_request.h"

namespace fetchwell {

// How one request for a piece ended.
enum class PartStatus {
  kComplete,          // every byte asked for is in the file
  kRangeNotHonoured,  // the host answered with something other than the range; nothing written
  kChanged,           // the file changed on the host; nothing written
  kFailed,
};

struct PartOutcome {
  PartStatus status = PartStatus::kComplete;
  std::uint64_t next = 0;  // the first byte of the piece not in the file
  Trouble trouble;         // when it failed
};

// Decides, at the first byte of an answer's body (or at its end, for an empty one), whether the
// answer carries what was asked for; it may narrow `range` to what the answer covers. An error
// ends the request.
using ResponseChecker = std::function<Result<ResponseCheck>(long status, const HeaderMap& headers,
                                                            std::optional<PartRange>& range)>;

// The check of a piece whose archive's size and validator are known.
ResponseChecker piece_checker(const DownloadState& state);

// One request on `request`'s connection into the file: the bytes of `range`, or with no range
// the whole body of a plain request from offset 0. The lengths of the chunks written are sent on
// `counts` in batches of 256 KiB or 50 ms, and what is left when the request ends.
PartOutcome download_part(Request& request, DownloadState& state,
                          const Sender<std::uint64_t>& counts, std::optional<PartRange> range,
                          HostConnections::Slot& slot, const ResponseChecker& check_answer);

}  // namespace fetchwell
