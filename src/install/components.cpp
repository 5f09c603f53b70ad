#include "install/components.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/log.h"
#include "core/system_error.h"
#include "install/extract.h"
#include "install/link_check.h"
#include "install/plain_name.h"
#include "install/registry.h"
#include "install/staging.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

constexpr double kInstallShare = 90.0;
constexpr std::string_view kAsarTmp = "node_modules.asar_tmp";

bool entry_exists_no_follow(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The component's entry is replaced as a folder: something else standing there (a plain file)
// is not ours to throw away.
Result<void> check_old_entry(const fs::path& target) {
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) return {};
  if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) return {};
  return file_error("cannot replace", target, ENOTDIR);
}

// What an unpacked entry is called once in place: the asar of "node_modules" arrives under a
// temporary name.
std::string live_name(const std::string& role, const std::string& staged_name) {
  if (role == kNodeModules && staged_name == kAsarTmp) return std::string(kAsar);
  return staged_name;
}

// The registry names the role's entry (for "node_modules" its asar instead), so the archive must
// bring it, and nothing it brings may link outside itself.
Result<void> check_staged(const fs::path& staging, const std::vector<std::string>& entries,
                          const std::string& role) {
  bool registered = false;
  for (const auto& name : entries) {
    const std::string live = live_name(role, name);
    registered |= live == role || (role == kNodeModules && live == kAsar);
    auto links = check_links(staging / name);
    if (!links) return links;
  }
  if (!registered) {
    return fail("the archive of " + role + " holds no " + role, FailureKind::bad_archive);
  }
  return {};
}

std::vector<std::string> top_level_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Moves every unpacked entry into the component folder, each replacing the live entry of its name.
Result<void> move_entries(const fs::path& staging, const std::vector<std::string>& entries,
                          const fs::path& component_dir, const std::string& role,
                          SwapMethod method) {
  const auto logger = log::get(log::kMain);
  bool replaced_role = false;
  for (const auto& name : entries) {
    const std::string live = live_name(role, name);
    if (live != name) logger->debug("rename node_modules.asar_tmp to node_modules.asar");
    if (live == role && entry_exists_no_follow(component_dir / live)) {
      logger->debug("removing old component dir: {}", log::escaped(role));
    }
    replaced_role |= live == role;
    auto moved = move_into_place(staging / name, component_dir / live, remove_entry, method);
    if (!moved) return moved;
  }
  // The old entry of the role goes even when the new archive brings it under another name.
  const fs::path old = component_dir / role;
  if (!replaced_role && entry_exists_no_follow(old)) {
    logger->debug("removing old component dir: {}", log::escaped(role));
    return remove_live_entry(old);
  }
  return {};
}

}  // namespace

Result<StagedComponent> stage_component(const LocalComponent& c, const fs::path& component_dir,
                                        const std::optional<fs::path>& seven_zip) {
  auto role_ok = check_role(c.role);
  if (!role_ok) return role_ok.failure();
  auto old_ok = check_old_entry(component_dir / c.role);
  if (!old_ok) return old_ok.failure();
  auto staging = StagingFolder::create(component_dir, FolderSharing::product_only);
  if (!staging) return staging.failure();

  const auto logger = log::get(log::kMain);
  const std::string archive = c.path.value_or("");
  logger->info("Extracting file: {} to {}", log::escaped(archive),
               log::quoted(staging->path().string()));
  auto extracted = extract_with_progress(seven_zip, archive, staging->path().string(), nullptr);
  auto entries = top_level_entries(staging->path());
  if (extracted) extracted = check_staged(staging->path(), entries, c.role);
  if (!extracted) {
    logger->info("Failed to extract file: {}", log::escaped(archive));
    return extracted.failure();
  }
  logger->debug("Extracted file");
  std::vector<std::string> live;
  for (const auto& name : entries) live.push_back(live_name(c.role, name));
  // Described here, while the rest of the release still downloads, not once it is live.
  auto files = describe_entries(staging->path(), entries, live);
  if (!files) {
    logger->warn("no manifest of {}: {}", log::escaped(c.role), log::escaped(files.error()));
    files = std::vector<ManifestEntry>{};
  }
  return StagedComponent{std::move(staging.value()), std::move(entries), std::move(live),
                         std::move(files.value())};
}

Result<void> check_component_entry(const StagedComponent& staged, const std::string& role) {
  auto role_ok = check_role(role);
  if (!role_ok) return role_ok;
  for (const auto& name : staged.entries) {
    if (name == role) return {};
  }
  return fail("the archive of " + role + " holds no " + role, FailureKind::bad_archive);
}

void announce_component(const ComponentList& components, std::size_t i, const EventSink& sink) {
  std::uint64_t sum = 0;
  std::uint64_t before = 0;
  for (std::size_t j = 0; j < components.size(); ++j) {
    sum += components[j]->size;
    if (j < i) before += components[j]->size;
  }
  const double progress = static_cast<double>(before) / static_cast<double>(sum) * kInstallShare;
  update_install_state(sink, InstallState::installing, components[i]->role, progress, sum);
}

Result<void> install_components(const std::vector<IncomingComponent>& components,
                                const fs::path& component_dir, const EventSink& sink,
                                SwapMethod method) {
  ComponentList announced;
  for (const IncomingComponent& incoming : components) announced.push_back(incoming.component);
  std::set<const StagedComponent*> done;  // an archive shared by several roles goes live once
  for (std::size_t i = 0; i < components.size(); ++i) {
    announce_component(announced, i, sink);
    if (components[i].staged == nullptr) continue;  // unchanged
    const auto& ready = *components[i].staged;
    if (!done.insert(&ready).second) continue;
    auto moved = move_entries(ready.staging.path(), ready.entries, component_dir,
                              components[i].component->role, method);
    if (!moved) return moved;
  }
  return {};
}

}  // namespace fetchwell
