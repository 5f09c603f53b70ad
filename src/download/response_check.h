// Whether a host's answer to a request for an archive, or for a piece of one, carries what was
// asked for: its status, its Content-Range and its validator (the host's name for the content).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "download/byte_ranges.h"
#include "net/http_request.h"

namespace fetchwell {

// A Content-Range of "bytes {first}-{last}/{size or *}".
struct ContentRange {
  PartRange range;
  std::optional<std::uint64_t> size;  // nothing for "*"
};

// The answer's Content-Range; nothing when it has none or none of that form.
std::optional<ContentRange> parse_content_range(const HeaderMap& headers);

// The host's name for the content it answered with: a strong ETag, else its Last-Modified (a
// weak ETag cannot vouch for byte ranges); "" for none, or for one that could not go out as a
// header again.
std::string validator_of(const HeaderMap& headers);

enum class ResponseCheck { kAccept, kNotHonoured, kChanged, kBadStatus };

// Whether a response to a part request carries what was asked for, of an archive of `total`
// bytes asked for under `validator` (If-Range; "" for none). A ranged part takes only a 206 with
// its own Content-Range; a 200 is the archive itself, which is what the part wants only when its
// range is the whole archive. A 200 to an If-Range that names another version of the file than
// ours, or our range of a file of another size, says the file changed. A plain request takes
// any success.
ResponseCheck check_response(long status, const HeaderMap& headers,
                             const std::optional<PartRange>& range, std::uint64_t total,
                             const std::string& validator);

}  // namespace fetchwell
