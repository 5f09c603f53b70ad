// Absolute addresses and the resolution of the relative archive addresses found in feeds.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

// `text` with the characters that the URL standard percent-encodes after the authority written
// as %XX: space, ", <, > and every byte beyond ASCII anywhere; ^, `, {, } in the path; ' in the
// query; ` in the fragment. The scheme and authority stay as they are and "%" is never encoded,
// so encoding twice changes nothing. Control characters stay, for the parser to refuse. A text
// without a scheme is read as a reference: path, then query, then fragment.
std::string percent_encode_url(std::string_view text);

// True when `text` parses on its own as an absolute address of a scheme we can fetch.
bool is_absolute_url(const std::string& text);

// The absolute form of `url` read against the absolute address `base`. A `url` of more than
// three bytes that starts with "http" is returned unchecked, only percent-encoded; one leading
// "/" is dropped, so such a reference stays under the base's folder instead of the host's root.
Result<std::string> convert_to_absolute_url(const std::string& base, const std::string& url);

}  // namespace fetchwell
