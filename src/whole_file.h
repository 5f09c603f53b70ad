// Reading a whole file into memory, for the small files that are needed whole: a log to
// compress, a key or a feed to sign.
#pragma once

#include <filesystem>
#include <string>

#include "result.h"

namespace fetchwell {

// The file's bytes; the error names the file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace fetchwell
