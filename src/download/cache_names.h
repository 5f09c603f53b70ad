// The names of the archive files in the cache folder: one per archive of a release, distinct
// even when two addresses end in the same name.
#pragma once

#include <string>
#include <vector>

#include "feed/feed_records.h"

namespace fetchwell {

// The cache file name of every component, in release order: get_file_name of its address, and
// for a name that an earlier component already has, a numeric suffix before the extension
// ("orvella.zip", "orvella-2.zip"), never one that another archive or its journal is named by
// ("orvella.zip.journal"), nor the kept archives' folder ("kept"). An address
// without a usable name keeps what it has ("", ".", ".."), and its download reports it.
std::vector<std::string> cache_file_names(const std::vector<Component>& components);

}  // namespace fetchwell
