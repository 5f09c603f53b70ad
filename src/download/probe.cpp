#include "download/probe.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/decimal.h"
#include "core/log.h"
#include "download/part_plan.h"
#include "download/part_request.h"
#include "download/response_check.h"
#include "download/retry.h"
#include "net/backoff.h"
#include "net/http_request.h"
#include "net/http_status.h"

namespace fetchwell {

namespace {

// The first request of a download: the first piece of the plan for the stated size, or, for a
// stated size of at most one byte, the archive in a plain request.
std::optional<PartRange> first_piece(std::uint64_t stated) {
  if (stated <= 1) return std::nullopt;
  return plan_parts(stated).pieces.front();
}

// What the probe's answer says of the archive: a 206 for the first piece names its size; any
// other success is the archive whole. Sets the size (0 when a whole archive gives none) and the
// validator, and narrows the range to the archive's end.
ResponseCheck check_probe_response(long status, const HeaderMap& headers,
                                   std::optional<PartRange>& range, DownloadState& state,
                                   bool& whole) {
  if (!is_success(status)) return ResponseCheck::kBadStatus;
  // A host whose backends name the same bytes apart gets no If-Range: the digest judges.
  state.validator =
      state.settings.validators->unreliable(state.host) ? std::string() : validator_of(headers);
  if (status == 206 && range) {
    const auto answer = parse_content_range(headers);
    if (!answer || !answer->size || *answer->size == 0 || answer->range.first != 0 ||
        answer->range.last != std::min(range->last, *answer->size - 1)) {
      return ResponseCheck::kNotHonoured;
    }
    state.total = *answer->size;
    range->last = answer->range.last;
    return ResponseCheck::kAccept;
  }
  whole = true;
  range.reset();
  const auto length = headers.find("content-length");
  state.total = length == headers.end() ? 0 : parse_decimal(length->second).value_or(0);
  return ResponseCheck::kAccept;
}

}  // namespace

Result<ProbeEnd> probe(DownloadState& state, const Sender<std::uint64_t>& counts,
                       const std::function<void(PartRange)>& pieces) {
  const auto logger = log::get(log::kDownload);
  const std::stop_token& stop = state.client.stop;
  Backoff backoff(state.settings.backoff);
  const std::optional<PartRange> asked = first_piece(state.size_limit);
  const PartRange whole_range{0, state.size_limit == 0 ? 0 : state.size_limit - 1};
  while (true) {
    bool waited = false;
    auto slot = state.hosts().acquire(state.host, stop, &waited);
    if (!slot || !state.hosts().wait_for_host(state.host, stop))
      return download_interrupted(state.url());
    if (waited) state.liveness.mark_alive();
    auto request = open_request(state, *slot);
    bool accepted = false;
    bool whole = false;
    PartRange taken = asked.value_or(whole_range);
    const ResponseChecker check_answer =
        [&](long status, const HeaderMap& headers,
            std::optional<PartRange>& range) -> Result<ResponseCheck> {
      const ResponseCheck checked = check_probe_response(status, headers, range, state, whole);
      if (checked != ResponseCheck::kAccept) return checked;
      if (state.total > state.size_limit) {
        return fail(state.url() + " announces " + std::to_string(state.total) +
                        " bytes, more than the " + std::to_string(state.size_limit) +
                        " bytes the feed states",
                    FailureKind::damaged);
      }
      if (auto ready = state.ready(); !ready) return ready.failure();
      state.file.set_validator(state.validator);
      accepted = true;
      if (range) taken = *range;
      if (!whole) pieces(taken);
      return checked;
    };
    PartOutcome outcome = download_part(*request, state, counts, asked, *slot, check_answer);
    if (accepted && !whole) {
      return ProbeEnd{ProbeAnswer::kPiece, ConnectionStart{std::move(slot), std::move(request),
                                                           AskedPiece{taken, std::move(outcome)}}};
    }
    if (outcome.status == PartStatus::kComplete ||
        outcome.status == PartStatus::kRangeNotHonoured) {
      slot->keep_connection(request->take_handle());
      return ProbeEnd{
          outcome.status == PartStatus::kComplete ? ProbeAnswer::kWhole : ProbeAnswer::kOther, {}};
    }
    Trouble& trouble = outcome.trouble;
    if (accepted) return trouble.error;
    if (const long status = request->status(); request->responded() && !is_success(status)) {
      logger->warn("{} answered {}", log::escaped(state.url()), status_text(status));
      trouble.error = fail("download error: " + state.url() + " answered " + status_text(status),
                           FailureKind::host_error);
    }
    if (!trouble.transient) return trouble.error;
    request.reset();  // the next request goes on a fresh connection
    auto pause = pause_before_asking_again(state, backoff, trouble, taken);
    if (!pause) return pause.failure();
    if (!pause_until(std::chrono::steady_clock::now() + pause.value(), stop)) {
      return download_interrupted(state.url());
    }
    // Turned away while the host serves others of ours: this connection waits for one of theirs.
    if (trouble.turned_away) state.hosts().turned_away(*slot);
  }
}

}  // namespace fetchwell
