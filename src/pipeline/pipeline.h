// One complete installation: read the feed, download every archive at once while the page is
// told the progress, install the extra components and their registry, then replace the
// application bundle and unpack the new one. Nothing here knows about windows: events go
// through the sink.
#pragma once

#include "core/events.h"
#include "core/install_args.h"
#include "core/result.h"
#include "pipeline/pipeline_settings.h"

namespace fetchwell {

// Runs one installation to its end (blocking); its error text is what the page is shown.
Result<void> run_install(const InstallArgs& args, const EventSink& sink,
                         const PipelineSettings& settings);

}  // namespace fetchwell
