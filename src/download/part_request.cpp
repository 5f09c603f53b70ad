#include "download/part_request.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/decimal.h"
#include "core/log.h"
#include "download/batched_counts.h"
#include "net/http_status.h"
#include "net/sign_in_page.h"

namespace fetchwell {

namespace {

// Larger pieces per receive mean fewer writes, byte-count messages and wake-ups per archive.
constexpr long kReceiveBuffer = 512 * 1024;
constexpr char kChannelClosed[] = "failed to send the byte count: the channel is closed";

std::string describe(const std::optional<PartRange>& range) {
  if (!range) return "the whole archive";
  return "part " + std::to_string(range->first) + "-" + std::to_string(range->last);
}

PartOutcome failed(std::uint64_t next, Trouble trouble) {
  return PartOutcome{PartStatus::kFailed, next, std::move(trouble)};
}

}  // namespace

ResponseChecker piece_checker(const DownloadState& state) {
  return [&state](long status, const HeaderMap& headers,
                  std::optional<PartRange>& range) -> Result<ResponseCheck> {
    return check_response(status, headers, range, state.total, state.validator);
  };
}

PartOutcome download_part(Request& request, DownloadState& state,
                          const Sender<std::uint64_t>& counts, std::optional<PartRange> range,
                          HostConnections::Slot& slot, const ResponseChecker& check_answer) {
  const auto logger = log::get(log::kDownload);
  const std::string& url = request.url();
  if (range) {
    logger->debug("start download {} part: {} {}", log::escaped(url), range->first, range->last);
  } else {
    logger->debug("start download {} in one request", log::escaped(url));
  }

  request.set_receive_buffer(kReceiveBuffer);
  // A one-byte archive is asked for without a range.
  const bool ranged = range && range->last != 0;
  if (ranged) request.set_range(range->first, range->last);
  request.set_header("If-Range", ranged ? state.validator : "");

  const std::uint64_t start = range ? range->first : 0;
  std::uint64_t position = start;
  std::optional<ResponseCheck> checked;
  std::optional<Error> failure;
  BatchedCounts batch(counts);
  // The answer's check, or the error that ends the request; once. `first_bytes` opens its body.
  const auto decide = [&](long code, std::string_view first_bytes) {
    // A sign-in page in the archive's place is never its bytes. Only the archive's own start is
    // looked at: its inside may hold anything.
    if (is_sign_in_answer(code, request.headers(), start == 0 ? first_bytes : "")) {
      failure = sign_in_failure(request, "an archive");
      checked = ResponseCheck::kBadStatus;
      return;
    }
    auto decided = check_answer(code, request.headers(), range);
    if (!decided) {
      failure = decided.failure();
      checked = ResponseCheck::kBadStatus;
      return;
    }
    checked = decided.value();
    if (*checked == ResponseCheck::kAccept) slot.serving(true);
  };
  auto status = request.perform([&](std::string_view chunk) {
    if (!checked) decide(request.status(), chunk);
    if (failure || *checked != ResponseCheck::kAccept) return false;
    // Never past the part's last offset: those bytes belong to another part.
    if (range && chunk.size() > range->last + 1 - position) {
      failure = fail("the host sent more than " + describe(range) + " of " + url,
                     FailureKind::host_error);
      return false;
    }
    // Never past the size the feed states: a host must not be able to fill the disk. A larger
    // file is not the one the feed names.
    if (chunk.size() > state.size_limit - position) {
      failure = fail(url + " sent more than the " + std::to_string(state.size_limit) +
                         " bytes the feed states",
                     FailureKind::damaged);
      return false;
    }
    if (auto written = write_at(state, position, chunk); !written) {
      failure = written.failure();
      return false;
    }
    position += chunk.size();
    if (!batch.add(chunk.size())) {
      failure = fail(kChannelClosed);
      return false;
    }
    return true;
  });
  // Whatever was written is counted, also when the request failed.
  const bool counted = batch.flush();
  if (failure) return failed(position, permanent_trouble(*failure));
  if (!status) return failed(position, trouble_of(request, status.failure()));
  if (!counted) return failed(position, permanent_trouble(fail(kChannelClosed)));
  if (!checked) decide(status.value(), "");
  if (failure) return failed(position, permanent_trouble(*failure));
  if (*checked == ResponseCheck::kBadStatus) {
    const long code = status.value();
    return failed(position, trouble_of_status(code, request.headers(),
                                              fail(url + " answered " + status_text(code) +
                                                       " for " + describe(range),
                                                   FailureKind::host_error)));
  }
  if (*checked == ResponseCheck::kNotHonoured) {
    return PartOutcome{PartStatus::kRangeNotHonoured, start, {}};
  }
  if (*checked == ResponseCheck::kChanged) {
    const auto length = request.headers().find("content-length");
    if (status.value() != 200 || length == request.headers().end() ||
        parse_decimal(length->second) != state.total) {
      state.other_size = true;
    } else {
      std::lock_guard lock(state.seen_mutex);
      state.seen_validator = validator_of(request.headers());
    }
    return PartOutcome{PartStatus::kChanged, start, {}};
  }
  if (range && position != range->last + 1) {
    // A body that ends short is a connection that broke: the rest may come later.
    return failed(position, Trouble{fail(describe(range) + " of " + url + " ended after " +
                                             std::to_string(position - start) + " bytes",
                                         FailureKind::unreachable),
                                    true, false, std::nullopt});
  }
  if (range) {
    logger->debug("end download {} part: {}-{}", log::escaped(url), range->first, range->last);
  } else {
    logger->debug("end download {} in one request", log::escaped(url));
  }
  return PartOutcome{PartStatus::kComplete, position, {}};
}

}  // namespace fetchwell
