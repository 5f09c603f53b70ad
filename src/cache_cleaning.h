// The cache folder starts every installation empty: partial or rejected archives of earlier runs
// stay only until the next run (for inspection), and nothing planted there can get in the way.
#pragma once

#include <filesystem>

namespace fetchwell {

// Removes every entry of the cache folder: files, links (removed, never followed) and folders
// with all they hold. A cache path that is not a folder (a file, a link) is replaced by an empty
// folder. What cannot be removed is logged and left; a download that meets it reports its own
// error. Only one installation of a user runs at a time, so nothing here is in use.
void clean_cache(const std::filesystem::path& folder);

}  // namespace fetchwell
