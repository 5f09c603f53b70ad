// Reading a feed document (YAML) into the feed records, under strict rules: every listed key
// is required, a key given twice fails, unknown keys are ignored, string fields keep any scalar
// as written, and `size` must be a plain unsigned 64-bit integer. YAML as people write it is
// read too: CR, LF and CR LF line ends, mixed or not, and merge keys ("<<: *defaults", or a list
// of aliases) that share fields between entries.
#pragma once

#include <string_view>

#include "core/result.h"
#include "feed/feed_records.h"

namespace fetchwell {

// The records exactly as the document states them (relative addresses stay relative), or the
// first rule the document breaks, e.g. "missing field `size`" with where it happened.
Result<Config> parse_config_document(std::string_view text);

}  // namespace fetchwell
