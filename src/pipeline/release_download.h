// Downloading a release: every archive at once while the page is told the progress, each one
// that arrives verified unpacked into its staging folder meanwhile.
#pragma once

#include <string>

#include "core/events.h"
#include "core/result.h"
#include "pipeline/install_folders.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/release_plan.h"

namespace fetchwell {

// Downloads every archive of `plan` that it does not hold unchanged, completing what an earlier
// run downloaded of them, and unpacks each into its staging folder. The plan with every
// component's download and staging outcome, once every archive is in and unpacked; else the
// first failure, in the failing archive's own words.
Result<ReleasePlan> download_release(ReleasePlan plan, const InstallFolders& folders,
                                     const std::string& mirror, const PipelineSettings& settings,
                                     const EventSink& sink);

}  // namespace fetchwell
