// Files of the cache folder that are ours alone: a plain file under one name. The cache is
// written into, and a name that is a link — symbolic or hard — would carry those writes (or a
// truncation when a digest fails) into a file of the user's elsewhere. Such a name is removed as
// a name and a file of our own made in its place; what it pointed at is never opened for writing.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "core/unique_fd.h"

namespace fetchwell {

// Whether `path` is a plain file with one link (not following a link at `path` itself).
bool is_own_file(const std::filesystem::path& path);

// Whether the open file is a plain file with one link.
bool is_own_file(int fd);

// Opens `path` for reading and writing as a file of our own: an existing one only when it is a
// plain file with one link (`existing` tells), else whatever stands there is removed as a name
// and a new, empty file created in its place.
Result<UniqueFd> open_own_file(const std::filesystem::path& path, bool& existing);

}  // namespace fetchwell
