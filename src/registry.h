// The registry file, "componments.json" in the product's data folder (the name is spelt so on
// purpose: the product reads it under that name): what was installed where, by role.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "local_component.h"
#include "result.h"

namespace fetchwell {

// The role whose entry is registered as its asar file when no folder of that name is there.
inline constexpr std::string_view kNodeModules = "node_modules";
inline constexpr std::string_view kAsar = "node_modules.asar";

// Replaces `registry_file`, in one step, with one compact JSON object: role → {role, version,
// size, md5, path}.
Result<void> write_components_json(const std::filesystem::path& registry_file,
                                   const std::filesystem::path& component_dir,
                                   const std::vector<const LocalComponent*>& components);

}  // namespace fetchwell
