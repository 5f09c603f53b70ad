// One complete installation: read the feed, download every archive at once while the page is
// told the progress, install the extra components and their registry, then replace the
// application bundle and unpack the new one. Nothing here knows about windows: events go
// through the sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/build_settings.h"
#include "core/events.h"
#include "core/install_args.h"
#include "core/result.h"
#include "download/download.h"
#include "feed/feed.h"
#include "net/backoff.h"
#include "platform/exchange.h"
#include "platform/folders.h"

namespace fetchwell {

// Messages the download tasks may queue for the progress reporter before they wait.
inline constexpr std::size_t kProgressCapacity = 100;

// Where an installation goes and what it uses. Tests point them at loopback hosts and a
// temporary HOME.
struct PipelineSettings {
  Platform platform = current_platform();  // also where the data folder is
  std::string mirror_base_url{kMirrorBaseUrl};
  FeedSettings feed;
  // Holds the application bundles; ends with a separator. Nothing when it cannot be found.
  std::optional<std::filesystem::path> applications_folder;
  // The archiver that unpacks every archive; nothing when there is none.
  std::optional<std::filesystem::path> seven_zip;
  // How live entries are replaced: in one step where the file system can. Tests ask for two
  // renames to see what a file system without the one-step swap is left with.
  SwapMethod swap = SwapMethod::one_step;
  // An archive's download fails when none of its bytes has arrived for this long.
  std::chrono::milliseconds outage_limit{std::chrono::minutes(2)};
  // The pauses before a host is asked again after trouble.
  BackoffPolicy backoff;
  // Bytes a second below which an archive's transfer, averaged over the outage limit, counts as
  // silence.
  std::uint64_t speed_floor = kSpeedFloor;
  // The free space the kept archives must leave on the cache's disk; nothing: the larger of
  // 1 GiB and a tenth of the disk. Tests, which share a disk they do not control, set 0.
  std::optional<std::uint64_t> kept_free_floor;
  // Asked to stop (SIGINT, SIGTERM): the installation ends as soon as it can, with the kind
  // `interrupted`, the live folders as they were and the downloaded bytes kept for the next run.
  std::stop_token stop;
};

// The program's own settings: the build settings, the platform we run on, its applications
// folder and the archiver shipped beside the program.
PipelineSettings default_pipeline_settings();

// The bundle the installation puts in place: the applications folder + name + ".app".
std::optional<std::filesystem::path> bundle_path(const PipelineSettings& settings,
                                                 const std::string& name);

// Runs one installation to its end (blocking); its error text is what the page is shown.
Result<void> run_install(const InstallArgs& args, const EventSink& sink,
                         const PipelineSettings& settings);

}  // namespace fetchwell
