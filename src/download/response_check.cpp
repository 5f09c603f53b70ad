/*
 * Judges an answer by its status and headers alone and keeps no state. check_response() sorts by
 * status first: a 206 goes through content_range(), which compares the parsed header with the
 * range and size asked for, while a 200 is weighed by the range's extent and then by
 * validator_of(). Header text that cannot be read counts as absent, not as an error.
 */
#include "download/response_check.h"

#include <string_view>

#include "core/decimal.h"
#include "download/validator.h"
#include "net/http_status.h"

namespace fetchwell {

namespace {

// How a Content-Range answers the range that was asked for.
enum class RangeAnswer { kMatches, kOtherSize, kOther };

// Whether the Content-Range names exactly the range that was asked for, of a file of `total`
// bytes; the range asked for of a file of another size means another file.
RangeAnswer content_range(const HeaderMap& headers, PartRange range, std::uint64_t total) {
  const auto answer = parse_content_range(headers);
  // A missing or unreadable header ends as kNotHonoured, not kChanged: it says nothing about the
  // file.
  if (!answer || answer->range != range) return RangeAnswer::kOther;
  if (!answer->size || *answer->size == total) return RangeAnswer::kMatches;
  return RangeAnswer::kOtherSize;
}

}  // namespace

std::optional<ContentRange> parse_content_range(const HeaderMap& headers) {
  const auto found = headers.find("content-range");
  if (found == headers.end()) return std::nullopt;
  std::string_view text = found->second;
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = parse_decimal(text.substr(0, dash));
  const auto last = parse_decimal(text.substr(dash + 1, slash - dash - 1));
  const std::string_view size = text.substr(slash + 1);
  const auto total = parse_decimal(size);
  // `total` is empty both for "*" and for a malformed size; only "*" may pass.
  if (!first || !last || *last < *first || (!total && size != "*")) return std::nullopt;
  return ContentRange{PartRange{*first, *last}, total};
}

std::string validator_of(const HeaderMap& headers) {
  // An ETag that is weak or not valid falls through to Last-Modified.
  if (auto etag = headers.find("etag"); etag != headers.end() && !etag->second.starts_with("W/") &&
                                        is_valid_validator(etag->second)) {
    return etag->second;
  }
  if (auto modified = headers.find("last-modified");
      modified != headers.end() && is_valid_validator(modified->second)) {
    return modified->second;
  }
  return "";
}

ResponseCheck check_response(long status, const HeaderMap& headers,
                             const std::optional<PartRange>& range, std::uint64_t total,
                             const std::string& validator) {
  if (!is_success(status)) return ResponseCheck::kBadStatus;
  if (!range) return ResponseCheck::kAccept;
  if (status == 206) {
    switch (content_range(headers, *range, total)) {
      case RangeAnswer::kMatches:
        return ResponseCheck::kAccept;
      case RangeAnswer::kOtherSize:
        return ResponseCheck::kChanged;
      case RangeAnswer::kOther:
        return ResponseCheck::kNotHonoured;
    }
  }
  // For a total of 500 this is the range 0-499.
  if (status == 200 && range->first == 0 && range->last + 1 == total) {
    return ResponseCheck::kAccept;
  }
  // A 200 that names no usable validator yields "", which differs from ours and so counts as
  // changed.
  if (status == 200 && !validator.empty() && validator_of(headers) != validator) {
    return ResponseCheck::kChanged;
  }
  return ResponseCheck::kNotHonoured;
}

}  // namespace fetchwell
