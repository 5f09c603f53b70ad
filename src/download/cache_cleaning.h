// The cache folder as an installation starts it: what an earlier run downloaded of the archives
// the feed names now stays, with its journal, to be completed, and so do the archives kept from
// the last installation of the roles it names; everything else goes, partial or rejected
// archives of other releases and whatever was planted there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/download_journal.h"
#include "feed/feed_records.h"

namespace fetchwell {

// Keeps each archive of `components` (named `cache_names`, in the same order) whose journal
// matches it — the same address, size and digest — and which is a plain file; removes every
// other entry: files, links (removed, never followed) and folders with all they hold. A cache
// path that is not a folder (a file, a link) is replaced by an empty folder. What cannot be
// removed is logged and left; a download that meets it reports its own error. Only one
// installation of a user runs at a time, so nothing here is in use. Returns, per component, the
// journal of what was kept of its archive.
std::vector<std::optional<DownloadJournal>> clean_cache(
    const std::filesystem::path& folder, const std::vector<Component>& components,
    const std::vector<std::string>& cache_names);

}  // namespace fetchwell
