// Downloads one archive of a release with up to three attempts, verifying it by MD5 or SHA-512
// and taking the mirror's digest when the same wrong file arrives twice. What a failed attempt
// got stays for the next (unless its file was wrong), and what an earlier run got, for this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/channel.h"
#include "core/result.h"
#include "download/download.h"
#include "download/download_journal.h"
#include "download/local_component.h"
#include "download/progress_message.h"
#include "feed/feed.h"

namespace fetchwell {

// Archive downloads that run at the same time; the other component tasks wait their turn, so a
// release of many components cannot exhaust the descriptors or the host's connections.
inline constexpr std::ptrdiff_t kMaxDownloadsAtOnce = 8;

// What a component task works with besides its component.
struct ComponentTask {
  std::filesystem::path cache_file;  // in the cache folder, named by cache_file_names
  std::string alternate_url;         // the mirror's feed, for a digest that the feed got wrong
  FeedSettings feed;                 // the mirror's feed is read with it, so it counts only signed
  DownloadSettings downloads;
  // The journal of what an earlier run downloaded of this archive, kept by the cache cleaning.
  std::optional<DownloadJournal> kept;
  std::stop_token stop;  // asked to stop, the task ends at once, keeping what arrived
};

// A component task's result: the record (without `path` when no verified file was obtained) and,
// then, why.
struct ComponentDownload {
  LocalComponent record;
  Error failure;
};

// Downloads the component's archive into the task's cache file. Never fails: a component without
// a verified file comes back without `path`, its failure beside it.
// ("componment" is the interface's own spelling, kept on purpose.)
ComponentDownload download_componment(const Component& component, const ComponentTask& task,
                                      Sender<ProgressMessage> progress);

// The sum of `size` over the normalised component list (the application archive included once).
// ("totol" is the interface's own spelling, kept on purpose.)
std::uint64_t calc_totol_download_size(const Config& config);

}  // namespace fetchwell
