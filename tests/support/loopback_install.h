// The product that installation tests install, and settings that send an installation to a
// loopback host and a temporary HOME instead of the vendor's hosts and the user's folders.
#pragma once

#include <filesystem>
#include <string>

#include "core/install_args.h"
#include "pipeline/pipeline.h"

namespace fetchwell::testing {

// "Orvella Pro" (com.orvella.pro) of music/player/acme, from the feed at `feed_url`.
InstallArgs loopback_install_args(const std::string& feed_url);

// The program's settings on Linux, with the mirror under `mirror_base_url` and the applications
// folder in `home`; an outage limit of 2 s and pauses of at most 200 ms.
PipelineSettings loopback_settings(const std::string& mirror_base_url,
                                   const std::filesystem::path& home);

}  // namespace fetchwell::testing
