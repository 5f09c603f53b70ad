// Ed25519 signatures of release feeds: where a feed's signature is published, and the check of
// a feed's exact bytes against it and the installer's public key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

inline constexpr std::size_t kFeedKeyBytes = 32;        // an Ed25519 public key
inline constexpr std::size_t kFeedSignatureBytes = 64;  // an Ed25519 signature

// The largest signature file we read: 88 Base64 characters and a line break are all it holds.
inline constexpr std::size_t kMaxSignatureFileBytes = 1024;

// A feed file's signature lives beside it: its name + ".sig".
std::string signature_location(const std::string& feed);

// The address of a feed's signature: the feed's address with ".sig" added to its path, the query
// (and fragment) kept: …/latest-mac.yml.sig?channel=stable.
std::string signature_address(const std::string& feed_url);

// True when `public_key` is Base64 of exactly kFeedKeyBytes bytes.
bool is_feed_key(std::string_view public_key);

// Checks the signature file's text (Base64 of the signature; a byte-order mark, white space
// around it and line breaks inside it allowed, as `base64` and `openssl base64` wrap it at 76 and
// 64 columns) over the feed's exact bytes with `public_key` (Base64 of the raw key). The errors
// name the feed as `feed_name`.
Result<void> verify_feed_signature(std::string_view public_key, std::string_view feed_bytes,
                                   std::string_view signature_text, const std::string& feed_name);

}  // namespace fetchwell
