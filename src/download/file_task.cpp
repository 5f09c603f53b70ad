#include "download/file_task.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/log.h"
#include "download/byte_ranges.h"
#include "download/connection_loop.h"
#include "download/part_plan.h"
#include "download/part_request.h"
#include "download/piece_queue.h"
#include "download/prefix_digest.h"
#include "download/probe.h"
#include "download/response_check.h"

namespace fetchwell {

namespace {

// The archive in one plain request from offset 0, for a host that gives no size or ignores
// ranges: what such a host sends cannot be resumed, so trouble here ends the download.
Result<void> download_whole(DownloadState& state, const Sender<std::uint64_t>& counts) {
  auto slot = state.hosts().acquire(state.host, state.client.stop);
  if (!slot || !state.hosts().wait_for_host(state.host, state.client.stop)) {
    return download_interrupted(state.url());
  }
  auto request = open_request(state, *slot);
  const ResponseChecker check_answer =
      [&](long status, const HeaderMap& headers,
          std::optional<PartRange>& range) -> Result<ResponseCheck> {
    const ResponseCheck checked =
        check_response(status, headers, range, state.total, state.validator);
    if (checked != ResponseCheck::kAccept) return checked;
    if (auto ready = state.ready(); !ready) return ready.failure();
    return checked;
  };
  const PartOutcome outcome =
      download_part(*request, state, counts, std::nullopt, *slot, check_answer);
  if (outcome.status == PartStatus::kFailed) return outcome.trouble.error;
  slot->keep_connection(request->take_handle());
  return {};
}

// The gaps of the plan's pieces that `taken` leaves, in file order.
std::vector<PartRange> missing_pieces(const PartPlan& plan, const ByteRanges& taken) {
  std::vector<PartRange> missing;
  for (const PartRange& piece : plan.pieces) {
    for (const PartRange& gap : taken.missing(piece)) missing.push_back(gap);
  }
  return missing;
}

// As many connections as the plan has parts, pieces to take and the host allows, `own` (the
// probe's, already open) among them.
std::size_t connection_count(const DownloadState& state, const PartPlan& plan, std::size_t missing,
                             std::size_t own) {
  std::size_t connections = std::min<std::size_t>(plan.parts, missing + own);
  if (auto limit = state.hosts().limit(state.host)) {
    connections = std::min(connections, std::max<std::size_t>(*limit, 1));
  }
  return std::max(connections, own);
}

// How the connections of a download ended, together.
struct ConnectionsEnd {
  const ConnectionEnd* failure = nullptr;  // the first in file order wins
  bool ranges_ignored = false;
  bool changed = false;
};

ConnectionsEnd connections_end(const std::vector<ConnectionEnd>& ends) {
  ConnectionsEnd ended;
  for (const auto& end : ends) {
    if (end.status == PartStatus::kFailed &&
        (ended.failure == nullptr || end.first < ended.failure->first)) {
      ended.failure = &end;
    }
    ended.ranges_ignored |= end.status == PartStatus::kRangeNotHonoured;
    ended.changed |= end.status == PartStatus::kChanged;
  }
  return ended;
}

}  // namespace

Result<FillEnd> fill_file(DownloadState& state, Sender<std::uint64_t> counts,
                          std::optional<DigestKind> kind, bool probe_first,
                          std::string& digest_out) {
  const auto logger = log::get(log::kDownload);
  const auto log_plan = [&](const PartPlan& plan) {
    logger->debug("{} total_size is: {}, parts is: {}, part_size is: {}", log::escaped(state.url()),
                  state.total, plan.parts, plan.part_size);
    if (plan.pieces.size() > plan.parts) {
      logger->debug("{} comes in {} pieces, in file order", log::escaped(state.url()),
                    plan.pieces.size());
    }
  };

  std::optional<PrefixDigest> digest;
  state.ready = [&]() -> Result<void> {
    if (!state.file.is_open()) {
      if (auto opened = state.file.open(); !opened) return opened.failure();
    }
    if (kind && !digest) {
      digest.emplace(state.file.fd(), *kind);
      state.digest = &*digest;
      for (const PartRange& range : state.file.present().ranges()) {
        digest->written(range.first, range.last + 1 - range.first);
      }
    }
    return {};
  };
  // The file is complete: what is left of the digest is the part not yet contiguous.
  const auto finished = [&]() -> Result<FillEnd> {
    if (digest) {
      auto digested = digest->finish();
      if (digested) {
        digest_out = digested.value();
      } else {
        logger->debug("no digest of {}: {}", log::quoted(state.file.path().string()),
                      digested.error());
      }
    }
    return FillEnd::kFilled;
  };
  const auto whole = [&]() -> Result<FillEnd> {
    auto filled = download_whole(state, counts);
    if (!filled) return filled.failure();
    return finished();
  };

  // The connections, started at once or by the probe's answer: as many as the plan has parts,
  // pieces to take and the host allows, the probe's own among them.
  std::optional<PieceQueue> queue;
  std::vector<ConnectionEnd> ends;
  std::vector<std::jthread> threads;
  const auto connection_ended = [&](std::size_t i, Result<ConnectionEnd> end) {
    if (end) {
      ends[i] = std::move(end.value());
    } else {
      ends[i] = ConnectionEnd{0, PartStatus::kFailed, end.failure()};
      queue->stop();
    }
  };
  const auto start_connections = [&](std::optional<PartRange> probed) {
    const PartPlan plan = plan_parts(state.total);
    log_plan(plan);
    ByteRanges taken = state.file.present();
    if (probed) taken.add(probed->first, probed->last + 1 - probed->first);
    std::vector<PartRange> missing = missing_pieces(plan, taken);
    const std::size_t own = probed ? 1 : 0;
    const std::size_t connections = connection_count(state, plan, missing.size(), own);
    queue.emplace(std::move(missing), own);
    ends.resize(connections);
    for (std::size_t i = own; i < connections; ++i) {
      try {
        threads.emplace_back([&, i, sender = counts]() mutable {
          Sender<std::uint64_t> mine = std::move(sender);
          connection_ended(i, guarded<ConnectionEnd>("part task", [&]() -> Result<ConnectionEnd> {
                             return run_connection(state, *queue, mine);
                           }));
        });
      } catch (const std::system_error& e) {
        // Called from inside a transfer, nothing may be thrown: the download ends instead.
        connection_ended(i, fail(std::string("failed to start a part task: ") + e.what()));
        break;
      }
    }
  };

  if (!probe_first) {
    if (auto ready = state.ready(); !ready) return ready.failure();
    // Without a size there is nothing to split: the archive comes in one plain request.
    if (state.total == 0) {
      log_plan(PartPlan{1, 0, {}});
      return whole();
    }
    start_connections(std::nullopt);
  } else {
    auto probed = probe(state, counts, [&](PartRange first) { start_connections(first); });
    if (!probed) return probed.failure();
    if (probed->answer == ProbeAnswer::kWhole) {
      log_plan(PartPlan{1, state.total, {}});
      return finished();
    }
    if (probed->answer == ProbeAnswer::kOther) {
      log_plan(PartPlan{1, state.total, {}});
      logger->info("{} ignores byte ranges, downloading it in one request",
                   log::escaped(state.url()));
      return whole();
    }
    // The probe's connection goes on with the pieces, as one of the others.
    connection_ended(0, guarded<ConnectionEnd>("part task", [&]() -> Result<ConnectionEnd> {
                       return run_connection(state, *queue, counts, std::move(probed->connection));
                     }));
  }
  threads.clear();  // every connection has ended here

  const ConnectionsEnd ended = connections_end(ends);
  if (ended.failure != nullptr) return ended.failure->error;
  // Connections asked to stop end without a failure of their own, pieces left behind.
  if (state.client.stop.stop_requested()) return download_interrupted(state.url());
  if (ended.changed) return FillEnd::kChanged;
  if (!ended.ranges_ignored) return finished();

  // The host sent something other than the ranges asked for (nothing of it was written, but
  // other parts may have written theirs): fetch the archive in one plain request instead.
  logger->info("{} ignores byte ranges, downloading it in one request", log::escaped(state.url()));
  if (digest) digest->restart();
  if (auto emptied = state.file.start_over(); !emptied) return emptied.failure();
  return whole();
}

}  // namespace fetchwell
