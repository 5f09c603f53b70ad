#include "components.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "extract.h"
#include "link_check.h"
#include "log.h"
#include "staging.h"
#include "unique_fd.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

constexpr double kInstallShare = 90.0;
constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kAsarTmp = "node_modules.asar_tmp";
constexpr std::string_view kAsar = "node_modules.asar";

bool entry_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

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
  return fail(std::error_code(ENOTDIR, std::generic_category()).message());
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
  if (!registered) return fail("the archive of " + role + " holds no " + role);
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
                          const fs::path& component_dir, const std::string& role) {
  const auto logger = log::get(log::kMain);
  bool replaced_role = false;
  for (const auto& name : entries) {
    const std::string live = live_name(role, name);
    if (live != name) logger->debug("rename node_modules.asar_tmp to node_modules.asar");
    if (live == role && entry_exists_no_follow(component_dir / live)) {
      logger->debug("removing old component dir: {}", log::escaped(role));
    }
    replaced_role |= live == role;
    auto moved = move_into_place(staging / name, component_dir / live);
    if (!moved) return moved;
  }
  // The old entry of the role goes even when the new archive brings it under another name.
  const fs::path old = component_dir / role;
  if (!replaced_role && entry_exists_no_follow(old)) {
    logger->debug("removing old component dir: {}", log::escaped(role));
    return remove_entry(old);
  }
  return {};
}

// Writes `text` to a fresh file beside `path` and renames it over `path`, so a reader (or a
// killed installer) sees the old registry or the new one, never a part of either.
Result<void> replace_file(const fs::path& path, std::string_view text) {
  auto error = [&](const fs::path& file) {
    return fail("failed to write " + file.string() + ": " + std::strerror(errno));
  };
  fs::path fresh;
  UniqueFd out;
  for (int tries = 0; !out.valid() && tries < 100; ++tries) {
    fresh = path.parent_path() / (std::string(kStagingPrefix) + path.filename().string() + "-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(tries));
    out = UniqueFd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid() && errno != EEXIST) return error(fresh);
  }
  if (!out.valid()) return error(fresh);
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(out.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto failed = error(fresh);
      ::unlink(fresh.c_str());
      return failed;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    auto failed = error(path);
    ::unlink(fresh.c_str());
    return failed;
  }
  return {};
}

}  // namespace

bool is_plain_name(std::string_view name) {
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<void> check_role(std::string_view role) {
  if (!is_plain_name(role)) return fail("invalid component role: " + log::quoted(role));
  return {};
}

Result<StagedComponent> stage_component(const LocalComponent& c, const fs::path& component_dir) {
  auto role_ok = check_role(c.role);
  if (!role_ok) return fail(role_ok.error());
  auto old_ok = check_old_entry(component_dir / c.role);
  if (!old_ok) return fail(old_ok.error());
  auto staging = StagingFolder::create(component_dir);
  if (!staging) return fail(staging.error());

  const auto logger = log::get(log::kMain);
  const std::string archive = c.path.value_or("");
  logger->info("Extracting file: {} to {}", log::escaped(archive),
               log::quoted(staging->path().string()));
  auto extracted = extract_with_progress(archive, staging->path().string(), nullptr);
  auto entries = top_level_entries(staging->path());
  if (extracted) extracted = check_staged(staging->path(), entries, c.role);
  if (!extracted) {
    logger->info("Failed to extract file: {}", log::escaped(archive));
    return fail(extracted.error());
  }
  logger->debug("Extracted file");
  return StagedComponent{&c, std::move(staging.value()), std::move(entries)};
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

Result<void> install_components(const ComponentList& components,
                                const std::vector<const StagedComponent*>& staged,
                                const fs::path& component_dir, const EventSink& sink) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    announce_component(components, i, sink);
    const auto* c = components[i];
    const auto& ready = *staged[i];
    auto moved = move_entries(ready.staging.path(), ready.entries, component_dir, c->role);
    if (!moved) return moved;
    std::error_code ec;
    if (c->path && fs::remove(*c->path, ec)) log::get(log::kMain)->debug("Removed zip file");
  }
  return {};
}

Result<void> write_components_json(const fs::path& registry_file, const fs::path& component_dir,
                                   const ComponentList& components) {
  nlohmann::ordered_json registry = nlohmann::ordered_json::object();
  for (const auto* c : components) {
    auto path = component_dir / c->role;
    if (c->role == kNodeModules && !entry_exists(path)) path = component_dir / kAsar;
    nlohmann::ordered_json entry;
    entry["role"] = c->role;
    entry["version"] = c->version;
    entry["size"] = c->size;
    entry["md5"] = c->md5;
    entry["path"] = path.string();
    registry[c->role] = std::move(entry);  // a later component of the same role replaces one
  }
  std::string text;
  try {
    text = registry.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());  // text that is not UTF-8 cannot be written as JSON
  }
  return replace_file(registry_file, text);
}

}  // namespace fetchwell
