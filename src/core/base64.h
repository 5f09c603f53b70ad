// Standard Base64 (RFC 4648 alphabet, "=" padding) for the texts that carry raw bytes: the feed
// key and the feed signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

std::string encode_base64(std::string_view bytes);

// The bytes of canonical Base64 text only: length a multiple of four, padding where it belongs,
// unused bits zero, nothing else (no line breaks, no spaces). Nothing for anything else, so
// every byte string has exactly one accepted text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace fetchwell
