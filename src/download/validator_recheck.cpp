#include "download/validator_recheck.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/decimal.h"
#include "download/response_check.h"
#include "net/http_request.h"

namespace fetchwell {

namespace {

// The archive's name as the host gives it now, with its size: its last byte asked for under our
// validator. A 206 names it ours still; a 200 (its body left unread) names it its own way.
// Nothing when the host does not answer so.
std::optional<std::pair<std::string, std::uint64_t>> current_validator(DownloadState& state) {
  if (state.total == 0) return std::nullopt;
  auto slot = state.hosts().acquire(state.host, state.client.stop);
  if (!slot || !state.hosts().wait_for_host(state.host, state.client.stop)) return std::nullopt;
  Request request(state.client, state.url());
  request.set_range(state.total - 1, state.total - 1);
  request.set_header("If-Range", state.validator);
  auto status = request.perform([](std::string_view) { return false; });
  if (!status) return std::nullopt;
  if (status.value() == 206) {
    const auto answer = parse_content_range(request.headers());
    if (!answer || !answer->size) return std::nullopt;
    return std::pair{state.validator, *answer->size};
  }
  const auto length = request.headers().find("content-length");
  if (status.value() != 200 || length == request.headers().end()) return std::nullopt;
  const auto size = parse_decimal(length->second);
  if (!size) return std::nullopt;
  return std::pair{validator_of(request.headers()), *size};
}

}  // namespace

bool validators_disagree(DownloadState& state, const std::string& seen) {
  for (int i = 0; i < 2; ++i) {
    const auto named = current_validator(state);
    if (!named || named->second != state.total) return false;
    if (named->first != seen) return true;
  }
  return false;
}

}  // namespace fetchwell
