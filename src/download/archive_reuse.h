// Puts what a kept archive holds of a new one into the new one's cache file before its download
// starts, and says so in the file's journal, so that the download asks the host only for the
// rest, over its own connections and with its own retries. The very archive the feed names is
// moved into place whole; for a zip, the new archive's central directory is fetched (one ranged
// request for its tail) and every entry the kept one holds too is copied to its new place. The
// feed's digest of the finished file decides as always: a wrong guess, or a host that lies,
// costs one more download of the whole archive, never a wrong install.
#pragma once

#include <filesystem>
#include <optional>

#include "download/download_journal.h"
#include "download/kept_archives.h"
#include "feed/feed_records.h"
#include "net/http_client.h"

namespace fetchwell {

// Fills `cache_file` with what `kept` holds of `component`'s archive and writes its journal; the
// journal, or nothing when the kept archive gives nothing (then the file is left as it was).
std::optional<DownloadJournal> reuse_kept_archive(const Component& component,
                                                  const KeptArchive& kept,
                                                  const std::filesystem::path& cache_file,
                                                  const HttpClient& client);

}  // namespace fetchwell
