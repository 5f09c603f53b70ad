/*
 * Runs one connection as a loop: a turn obtains the outcome of one piece, from the probe or from a
 * request of its own, then moves on, retries or ends. The slot, the request and the backoff live
 * across turns, so a completed piece leaves the connection ready for another. What a broken piece
 * still lacks travels in `held` or back through the shared queue.
 */
#include "download/connection_loop.h"

#include <chrono>
#include <stop_token>
#include <utility>

#include "download/retry.h"
#include "net/backoff.h"

namespace fetchwell {

ConnectionEnd run_connection(DownloadState& state, PieceQueue& queue,
                             const Sender<std::uint64_t>& counts, ConnectionStart start) {
  const std::stop_token& stop = state.client.stop;
  Backoff backoff(state.settings.backoff);
  std::optional<HostConnections::Slot> slot = std::move(start.slot);
  std::unique_ptr<Request> request = std::move(start.request);
  std::optional<AskedPiece> asked = std::move(start.asked);
  std::optional<PartRange> held;  // what is left of a broken piece, asked for again next
  const auto give_up = [&](PartRange piece, PartStatus status, Error error) {
    queue.done();
    queue.stop();
    return ConnectionEnd{piece.first, status, std::move(error)};
  };
  const auto finish = [&] {
    if (slot && request) slot->keep_connection(request->take_handle());
    return ConnectionEnd{};
  };
  while (true) {
    PartRange piece;
    PartOutcome outcome;
    // The probe's outcome is used once and takes the same branches as any other. A start with
    // `asked` must therefore bring its slot: the failure path uses the slot without acquiring one.
    if (asked) {
      piece = asked->piece;
      outcome = std::move(asked->outcome);
      asked.reset();
    } else {
      if (!slot) {
        bool waited = false;
        slot = state.hosts().acquire(state.host, stop, &waited);
        if (!slot) {
          if (held) return give_up(*held, PartStatus::kFailed, download_interrupted(state.url()));
          return ConnectionEnd{};
        }
        if (waited) state.liveness.mark_alive();
      }
      // A held rest was not marked done, so it goes ahead of the queue; taking another piece here
      // would lose it.
      std::optional<PartRange> next = held ? held : queue.next(stop);
      held.reset();
      if (!next) return finish();
      piece = *next;
      if (!state.hosts().wait_for_host(state.host, stop)) {
        return give_up(piece, PartStatus::kFailed, download_interrupted(state.url()));
      }
      if (!request) request = open_request(state, *slot);
      outcome = download_part(*request, state, counts, piece, *slot, piece_checker(state));
    }
    if (outcome.status == PartStatus::kComplete) {
      queue.done();
      backoff.progressed();
      continue;
    }
    if (outcome.status != PartStatus::kFailed) return give_up(piece, outcome.status, Error{});
    if (outcome.next > piece.first) backoff.progressed();
    // A piece 1000-1999 that broke with `next` at 1400 leaves 1400-1999, and its 400 bytes reset
    // the backoff first.
    const PartRange rest{outcome.next, piece.last};
    if (!outcome.trouble.transient) {
      return give_up(rest, PartStatus::kFailed, std::move(outcome.trouble.error));
    }
    request.reset();  // the next request goes on a fresh connection
    slot->serving(false);
    auto pause = pause_before_asking_again(state, backoff, outcome.trouble, rest);
    if (!pause) return give_up(rest, PartStatus::kFailed, pause.failure());
    if (!pause_until(std::chrono::steady_clock::now() + pause.value(), stop)) {
      return give_up(rest, PartStatus::kFailed, download_interrupted(state.url()));
    }
    // Turned away while the host went on serving others of ours (the pause gave them time to
    // show it): that is as many as it takes.
    if (outcome.trouble.turned_away && state.hosts().turned_away(*slot)) {
      // `held` is empty here, so a stop during the coming wait for a slot ends this connection
      // without a failure.
      queue.put_back(rest);
      slot.reset();
      continue;
    }
    held = rest;
  }
}

}  // namespace fetchwell
