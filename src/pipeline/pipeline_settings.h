// What an installation works with: where it installs, the hosts it asks and how patiently, and
// how it is stopped. Tests point it at loopback hosts and a temporary HOME.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/build_settings.h"
#include "core/events.h"
#include "core/result.h"
#include "download/download.h"
#include "feed/feed.h"
#include "net/backoff.h"
#include "net/http_client.h"
#include "platform/exchange.h"
#include "platform/folders.h"

namespace fetchwell {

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

// A pause a host asked for, told to whoever watches: "waiting N s as the host asked".
WaitNotice wait_notice(const EventSink& sink);

// Feeds are read as patiently as archives: a busy or unreachable feed host is waited out for the
// same outage limit, with the same pauses.
FeedSettings patient_feed_settings(const PipelineSettings& settings, const EventSink& sink);

// An HTTP client that stops when the installation is asked to, and waits no longer for a
// connection or a byte than the outage limit.
Result<HttpClient> stoppable_client(const PipelineSettings& settings);

}  // namespace fetchwell
