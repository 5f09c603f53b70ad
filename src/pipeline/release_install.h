// Putting a downloaded and staged release in place, and keeping its archives for the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/events.h"
#include "core/result.h"
#include "pipeline/install_folders.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/release_plan.h"

namespace fetchwell {

// Puts the release in place: the extra components and their registry, then the application
// bundle. Every archive was unpacked and checked before anything live changes, so a broken
// archive leaves the installed version as it was; the page still sees the steps up to the one
// that failed.
Result<void> install_release(const ReleasePlan& release, const InstallFolders& folders,
                             const PipelineSettings& settings, const EventSink& sink);

// Once the release is in place its archives are kept, the application's last, so that it goes
// last when the disk has no room for them all; their journals go.
void keep_archives(const ReleasePlan& release, const std::filesystem::path& cache,
                   std::optional<std::uint64_t> free_floor);

}  // namespace fetchwell
