// One connection's share of a download: piece after piece from the queue on the same connection,
// each piece that breaks off asked for again after a pause, until the queue ends.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "core/channel.h"
#include "core/result.h"
#include "download/byte_ranges.h"
#include "download/download_state.h"
#include "download/host_connections.h"
#include "download/part_request.h"
#include "download/piece_queue.h"
#include "net/http_request.h"

namespace fetchwell {

// How one connection's share ended, at the file offset its trouble concerns.
struct ConnectionEnd {
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  PartStatus status = PartStatus::kComplete;
  Error error;
};

// A piece already asked for, and how it went: the probe's, which its connection goes on from.
struct AskedPiece {
  PartRange piece;
  PartOutcome outcome;
};

// Where a connection starts: from nothing, or on the probe's connection after its piece.
struct ConnectionStart {
  std::optional<HostConnections::Slot> slot;
  std::unique_ptr<Request> request;
  std::optional<AskedPiece> asked;
};

// A piece that breaks off is asked for again from its first missing byte on a fresh connection
// after a pause; one the host turned away while it serves others of ours goes back to the queue
// after that pause, and this connection waits for the host's lowered limit. Trouble waiting cannot
// end, or the outage limit, stops the queue: the other connections finish the pieces they hold.
// A connection that ends well goes back to the host for its next request, whoever makes it.
ConnectionEnd run_connection(DownloadState& state, PieceQueue& queue,
                             const Sender<std::uint64_t>& counts, ConnectionStart start = {});

}  // namespace fetchwell
