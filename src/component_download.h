// Downloads one archive of a release with up to three attempts, verifying it by MD5 or SHA-512
// and taking the mirror's digest when the same wrong file arrives twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "channel.h"
#include "feed.h"
#include "local_component.h"
#include "progress_message.h"

namespace fetchwell {

// Archive downloads that run at the same time; the other component tasks wait their turn, so a
// release of many components cannot exhaust the descriptors or the host's connections.
inline constexpr std::ptrdiff_t kMaxDownloadsAtOnce = 8;

// Downloads the component's archive into `cache_file` (in the cache folder, named by
// cache_file_names). Never fails: a component without a verified file comes back without `path`.
// The feed at `alternate_url` is read with `feed`, so its digest counts only when signed.
// ("componment" is the interface's own spelling, kept on purpose.)
LocalComponent download_componment(const Component& component,
                                   const std::filesystem::path& cache_file,
                                   const std::string& alternate_url,
                                   Sender<ProgressMessage> progress, const FeedSettings& feed = {});

// The sum of `size` over the normalised component list (the application archive included once).
// ("totol" is the interface's own spelling, kept on purpose.)
std::uint64_t calc_totol_download_size(const Config& config);

}  // namespace fetchwell
