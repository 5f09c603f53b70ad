// What may stand as a host's name for an archive's content (its validator, sent back as
// If-Range): a strong entity tag or an HTTP date. A validator comes from a host or from a journal
// on disk, and goes out as a header line of later requests: one holding a line break would put a
// header of its own into them.
#pragma once

#include <string_view>

namespace fetchwell {

// Whether `text` is a strong entity tag ("…" of visible characters other than the quote) or an
// HTTP date, short enough for a header; never with a control character.
bool is_valid_validator(std::string_view text);

}  // namespace fetchwell
