// File digests for archive verification: MD5 and SHA-512, read in 8 KiB blocks so memory stays
// flat whatever the archive's size, written as lower-case hexadecimal or standard Base64.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace fetchwell {

// Bytes read from the file per step.
inline constexpr std::size_t kDigestBlockSize = 8192;

// MD5 of the file: 32 hex characters, or 24 Base64 characters with `base64`.
Result<std::string> calc_md5(const std::filesystem::path& path, bool base64);

// SHA-512 of the file: 128 hex characters, or 88 Base64 characters with `base64`.
Result<std::string> calc_sha512(const std::filesystem::path& path, bool base64);

}  // namespace fetchwell
