// Installing a release's extra components into the product's component folder, one after the
// other, and the registry file that records what was installed where.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "events.h"
#include "local_component.h"
#include "result.h"

namespace fetchwell {

// Downloaded components, each with the archive in `path`, in release order.
using ComponentList = std::vector<const LocalComponent*>;

// Removes each component's old entry, extracts its archive into `component_dir`, deletes the
// archive; announces each one with an "Installing" event. Stops at the first failure.
Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir, const EventSink& sink);

// Replaces `registry_file` with one compact JSON object: role → {role, version, size, md5, path}.
Result<void> write_components_json(const std::filesystem::path& registry_file,
                                   const std::filesystem::path& component_dir,
                                   const ComponentList& components);

// One plain file name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_name(std::string_view name);

// A role names an entry of the component folder, so it must be one plain file name.
Result<void> check_role(std::string_view role);

// Removes a folder with everything in it, or a symbolic link itself; anything else (a plain
// file) is an error, as is a removal that fails.
Result<void> remove_dir_all(const std::filesystem::path& path);

}  // namespace fetchwell
