/*
 * Decides which components an installation can skip, and records what a later run needs to decide
 * it. find_unchanged compares the release with the registry and the manifests, then has the
 * installed files checked; a missing or differing record leaves the component to be installed.
 * record_manifests writes the manifest file that find_unchanged reads, carrying over the entries
 * of components that were not staged.
 */
#include "install/unchanged_components.h"

#include <map>

#include "core/log.h"
#include "feed/feed_records.h"
#include "install/component_manifest.h"
#include "install/registry.h"

namespace fetchwell {

namespace fs = std::filesystem;

std::vector<bool> find_unchanged(const std::vector<Component>& components, const fs::path& data,
                                 const fs::path& component_dir) {
  std::vector<bool> unchanged(components.size(), false);
  auto registry = read_registry(data / kRegistryFile);
  if (!registry || !registry.value()) return unchanged;  // nothing installed: no work here
  std::map<std::string, const LocalComponent*> members;
  for (const auto& member : *registry.value()) members[member.role] = &member;
  std::map<std::string, int> named;
  // A role listed twice counts 2, so neither of its components is kept.
  for (const auto& c : components) ++named[c.role];
  const Manifests manifests = read_manifests(data / kManifestFile);
  const auto logger = log::get(log::kMain);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const Component& c = components[i];
    // A role named twice is installed from the later archive: nothing to compare with.
    if (c.role == kInstallerRole || named[c.role] != 1) continue;
    const auto member = members.find(c.role);
    const auto manifest = manifests.find(c.role);
    if (member == members.end() || manifest == manifests.end()) continue;
    const LocalComponent& m = *member->second;
    const ComponentManifest& f = manifest->second;
    if (m.version != c.version || m.size != c.size || m.md5 != c.md5) continue;
    // The manifest has to agree as well as the registry: its file list can vouch for this version
    // only if it was recorded for the same archive.
    if (f.version != c.version || f.size != c.size || f.md5 != c.md5) continue;
    if (!still_installed(component_dir, f)) {
      logger->info("{} {} is installed but its files changed: installing it again",
                   log::escaped(c.role), log::escaped(c.version));
      continue;
    }
    logger->info("kept {} {}: unchanged, not downloaded", log::escaped(c.role),
                 log::escaped(c.version));
    unchanged[i] = true;
  }
  return unchanged;
}

Result<void> record_manifests(const fs::path& data, const std::vector<IncomingComponent>& extras) {
  const Manifests before = read_manifests(data / kManifestFile);
  // Built afresh, so a role that is not among the extras loses its manifest.
  Manifests after;
  for (const IncomingComponent& extra : extras) {
    const LocalComponent& c = *extra.component;
    // Nothing was staged for this one, so its earlier manifest, if there is one, is carried over.
    if (extra.staged == nullptr) {
      if (auto kept = before.find(c.role); kept != before.end()) after[c.role] = kept->second;
      continue;
    }
    after.erase(c.role);  // a later archive of the role replaces an earlier one
    // With no files to record the role stays without a manifest, and find_unchanged will not keep
    // it next time.
    if (extra.staged->files.empty()) continue;
    after[c.role] =
        ComponentManifest{c.version, c.size, c.md5, extra.staged->live, extra.staged->files};
  }
  return write_manifests(data / kManifestFile, after);
}

}  // namespace fetchwell
