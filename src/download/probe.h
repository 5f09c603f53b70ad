// The first request of a download with nothing in place: the first piece of the plan for the
// size the feed states. Its answer gives the archive's size, its validator and the piece's bytes
// at once, and shows whether the host honours byte ranges at all.
#pragma once

#include <functional>

#include "core/channel.h"
#include "core/result.h"
#include "download/byte_ranges.h"
#include "download/connection_loop.h"
#include "download/download_state.h"

namespace fetchwell {

// What the probe's answer was.
enum class ProbeAnswer {
  kPiece,  // the first piece (206): the size and the validator are known, the rest goes by ranges
  kWhole,  // the archive itself (200), read to its end: the host ignores ranges
  kOther,  // a range other than the one asked for: nothing of it was written
};

struct ProbeEnd {
  ProbeAnswer answer = ProbeAnswer::kWhole;
  ConnectionStart connection;  // for a piece: its connection, and how the piece went
};

// Asks for the first piece; `pieces` starts the other connections the moment its answer is
// accepted, while its body still arrives. A host that answers 200 sends the archive whole,
// which is read to its end: what such a host sends cannot be resumed, so trouble in its body
// ends the download. Trouble before an answer is accepted is waited out as a piece's is.
Result<ProbeEnd> probe(DownloadState& state, const Sender<std::uint64_t>& counts,
                       const std::function<void(PartRange)>& pieces);

}  // namespace fetchwell
