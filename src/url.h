// Absolute addresses and the resolution of the relative archive addresses found in feeds.
#pragma once

#include <string>

#include "result.h"

namespace fetchwell {

// True when `text` parses on its own as an absolute address of a scheme we can fetch.
bool is_absolute_url(const std::string& text);

// The absolute form of `url` read against the absolute address `base`. A `url` of more than
// three bytes that starts with "http" is returned unchanged, unchecked; one leading "/" is
// dropped, so such a reference stays under the base's folder instead of the host's root.
Result<std::string> convert_to_absolute_url(const std::string& base, const std::string& url);

}  // namespace fetchwell
