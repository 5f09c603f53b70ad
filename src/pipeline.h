// One complete installation: read the feed, download every archive at once while the page is
// told the progress, install the extra components and their registry, then replace the
// application bundle and unpack the new one. Nothing here knows about windows: events go
// through the sink.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "build_settings.h"
#include "events.h"
#include "extract.h"
#include "feed.h"
#include "install_args.h"
#include "platform/folders.h"
#include "result.h"

namespace fetchwell {

// Messages the download tasks may queue for the progress reporter before they wait.
inline constexpr std::size_t kProgressCapacity = 100;

// Where an installation goes and what it uses; the defaults are the build settings and the
// platform we run on. Tests point them at loopback hosts and a temporary HOME.
struct PipelineSettings {
  Platform platform = current_platform();
  std::string mirror_base_url{kMirrorBaseUrl};
  FeedSettings feed;
  // Holds the application bundles; ends with a separator. Nothing when it cannot be found.
  std::optional<std::filesystem::path> applications_folder = applications_dir(platform);
  // The archiver that unpacks the application; nothing when there is none.
  std::optional<std::filesystem::path> seven_zip = bundled_7z();
};

// The bundle the installation puts in place: the applications folder + name + ".app".
std::optional<std::filesystem::path> bundle_path(const PipelineSettings& settings,
                                                 const std::string& name);

// Runs one installation to its end (blocking); its error text is what the page is shown.
Result<void> run_install(const InstallArgs& args, const EventSink& sink,
                         const PipelineSettings& settings);

}  // namespace fetchwell
