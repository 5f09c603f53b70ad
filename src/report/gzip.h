// Gzip compression of a whole file, as the error report sends the log.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace fetchwell {

// The whole file as one gzip stream: level 6, no name, no comment, no extra, time 0.
Result<std::string> compress_file_to_bytes(const std::filesystem::path& path);

}  // namespace fetchwell
