// What an installed component's entries held when they were installed: every file, link and
// folder under them by relative path, each file with its size and SHA-256. Kept in a file of its
// own beside the registry ("component-manifests.json"), never inside it: the registry's format
// is the product's, which reads it. An installation whose feed names a component exactly as the
// registry does, and whose entries still hold what its manifest says, leaves it as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace fetchwell {

// The manifests' file in the application data folder.
inline constexpr std::string_view kManifestFile = "component-manifests.json";

struct ManifestEntry {
  std::string path;  // relative to the component folder, "/"-separated
  std::string type;  // "file", "link" or "folder"
  std::uint64_t size = 0;
  std::string content;  // a file's SHA-256 in hexadecimal, a link's text

  bool operator==(const ManifestEntry&) const = default;
};

struct ComponentManifest {
  std::string version;  // of the component, as the registry names it
  std::uint64_t size = 0;
  std::string md5;
  std::vector<std::string> entries;  // the top-level entries in the component folder
  std::vector<ManifestEntry> files;  // everything under them, sorted by path
};

// Role → manifest.
using Manifests = std::map<std::string, ComponentManifest>;

// What `folder`'s top-level entries `tops` hold, each named `names` (same order) once live.
Result<std::vector<ManifestEntry>> describe_entries(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& tops,
                                                    const std::vector<std::string>& names);

// Whether the entries `manifest` names in `component_dir` hold exactly what it says: nothing
// changed, missing or added.
bool still_installed(const std::filesystem::path& component_dir, const ComponentManifest& manifest);

// The manifests in `file`; none when there is no file or it is not one of ours.
Manifests read_manifests(const std::filesystem::path& file);

// Replaces `file` in one step.
Result<void> write_manifests(const std::filesystem::path& file, const Manifests& manifests);

}  // namespace fetchwell
