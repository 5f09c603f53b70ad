// Components an installation leaves as they are: the feed names one exactly as the registry
// records it (role, version, size, digest) and its entries still hold what its manifest says
// they held when it was installed. Such a component is neither downloaded nor unpacked again.
// Anything else (a file changed, missing or added, another version) installs it as usual.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "download/local_component.h"
#include "feed/feed_records.h"
#include "install/components.h"

namespace fetchwell {

// Per component of `components` (release order): true when it stays as installed. `data` is the
// application data folder, `component_dir` the component folder.
std::vector<bool> find_unchanged(const std::vector<Component>& components,
                                 const std::filesystem::path& data,
                                 const std::filesystem::path& component_dir);

// Writes the manifests after an installation of `extras`: each staged one's new, each unchanged
// one's (without a staged archive) as it was; other roles' go.
Result<void> record_manifests(const std::filesystem::path& data,
                              const std::vector<IncomingComponent>& extras);

}  // namespace fetchwell
