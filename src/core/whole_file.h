// Small files handled whole: read into memory (a log to compress, a key or a feed to sign), and
// written or replaced in one piece (the registry, a signature).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

// The file's bytes; the error names the file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The bytes of a plain file of at most `max_bytes`; a larger file, or one that is not plain (a
// pipe, a device, a link), fails without being read, so a file padded by anyone costs no memory.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes all of `text` to the open file `fd`; the error names the file as `path`.
Result<void> write_all(int fd, std::string_view text, const std::filesystem::path& path);

// Replaces `path` in one step: `text` goes to a fresh file beside it, named `fresh_prefix` + its
// name + a unique ending, which is then renamed over it. A reader, or a writer killed midway,
// sees the old file or the new one, never a part of either.
Result<void> replace_whole_file(const std::filesystem::path& path, std::string_view text,
                                std::string_view fresh_prefix);

}  // namespace fetchwell
