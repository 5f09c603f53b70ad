// Turns the bytes of a response body into UTF-8 text the way a browser would: a byte-order mark
// first, then the charset named by the Content-Type header, else UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace fetchwell {

// The charset parameter of a Content-Type value (unquoted, as written), or "" when absent.
std::string charset_of(std::string_view content_type);

// `bytes` as UTF-8: a UTF-8, UTF-16LE or UTF-16BE byte-order mark decides the encoding and is
// dropped; otherwise the charset of `content_type`, UTF-8 when it is absent or unknown.
// Malformed sequences become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace fetchwell
