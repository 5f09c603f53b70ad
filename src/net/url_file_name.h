// The file name an address ends with: the last segment of its path.
#pragma once

#include <string>

#include "core/result.h"

namespace fetchwell {

// The last segment of the address's path as written (no percent-decoding), in lower case; empty
// when the path ends with "/". Fails when the address cannot be parsed.
Result<std::string> get_file_name(const std::string& url);

}  // namespace fetchwell
