// The vendor's side of signed feeds, behind the fetchwell-sign tool: an Ed25519 key pair whose
// private half stays in a PEM file only its owner can read, and the signature file written
// beside a feed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

// The private key's file name in the folder given to generate_signing_key.
inline constexpr std::string_view kSigningKeyFile = "feed-signing-key.pem";

// Makes a new key pair: writes DIR/feed-signing-key.pem (PKCS#8 PEM, mode 0600, DIR made if
// missing; an existing key is never replaced) and returns the public key in the form the build
// setting takes: Base64 of its 32 raw bytes.
Result<std::string> generate_signing_key(const std::filesystem::path& dir);

// The public key (Base64 of its 32 raw bytes) of an Ed25519 private key in PEM.
Result<std::string> public_key_of(std::string_view private_key_pem);

// A feed's signature file text: Base64 of the Ed25519 signature over `feed_bytes`, then "\n".
Result<std::string> sign_feed_bytes(std::string_view private_key_pem, std::string_view feed_bytes);

// Signs the file `feed` with the private key in the PEM file `key`, writing `feed` + ".sig";
// returns the public key that checks it.
Result<std::string> sign_feed_file(const std::filesystem::path& key,
                                   const std::filesystem::path& feed);

// Checks the file `feed` against `feed` + ".sig" and `public_key`, as the installer would.
Result<void> verify_feed_file(std::string_view public_key, const std::filesystem::path& feed);

}  // namespace fetchwell
