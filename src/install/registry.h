// The registry file, "componments.json" in the product's data folder (the name is spelt so on
// purpose: the product reads it under that name): what was installed where, by role. The
// product trusts it, so it never names a version that is not installed: the roles an
// installation is about to replace leave it before their entries change and come back once they
// are in place, and every run starts by dropping what is no longer there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "download/local_component.h"

namespace fetchwell {

// The registry's name in the application data folder.
inline constexpr std::string_view kRegistryFile = "componments.json";

// The role whose entry is registered as its asar file when no folder of that name is there.
inline constexpr std::string_view kNodeModules = "node_modules";
inline constexpr std::string_view kAsar = "node_modules.asar";

// The registry's members, each with the installed location in `path`, in file order.
using RegistryMembers = std::vector<LocalComponent>;

// The members of `registry_file`, leaving out any that is not a complete record; nothing when
// there is no file. An error when what is there is not a registry (not a plain file, not a JSON
// object).
Result<std::optional<RegistryMembers>> read_registry(const std::filesystem::path& registry_file);

// The members that `components` installed in `component_dir` make: each with the place the
// product finds it at (for "node_modules" its asar file when no folder of that name is there).
RegistryMembers registry_members(const std::filesystem::path& component_dir,
                                 const std::vector<const LocalComponent*>& components);

// Replaces `registry_file`, in one step, with one compact JSON object: role → {role, version,
// size, md5, path}; a later member of a role replaces an earlier one. A folder standing in its
// place is removed first.
Result<void> write_registry(const std::filesystem::path& registry_file,
                            const RegistryMembers& members);

// The registry of `components` installed in `component_dir`.
Result<void> write_components_json(const std::filesystem::path& registry_file,
                                   const std::filesystem::path& component_dir,
                                   const std::vector<const LocalComponent*>& components);

// Takes the roles of `components` out of the registry before their entries are replaced; the
// other members stay. Also the proof, before anything live changes, that the registry can be
// written.
Result<void> withdraw_from_registry(const std::filesystem::path& registry_file,
                                    const std::vector<const LocalComponent*>& components);

// Makes the registry name only what is there: members whose installed entry is missing are
// dropped, and whatever is not a registry becomes an empty one. Writes only when that changes
// something.
Result<void> prune_registry(const std::filesystem::path& registry_file);

}  // namespace fetchwell
