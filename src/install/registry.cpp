#include "install/registry.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/log.h"
#include "core/system_error.h"
#include "core/whole_file.h"
#include "install/staging.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool entry_exists_no_follow(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// One member as the file holds it; nothing unless every field is there with its type.
std::optional<LocalComponent> member_of(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto text = [&](const char* key) { return value.contains(key) && value[key].is_string(); };
  if (!text("role") || !text("version") || !text("md5") || !text("path")) return std::nullopt;
  if (!value.contains("size") || !value["size"].is_number_unsigned()) return std::nullopt;
  return LocalComponent{value["role"], value["version"], value["size"], value["md5"],
                        value["path"].get<std::string>()};
}

std::set<std::string> roles_of(const std::vector<const LocalComponent*>& components) {
  std::set<std::string> roles;
  for (const auto* c : components) roles.insert(c->role);
  return roles;
}

// The registry file as it is, and the members read from it.
struct Content {
  std::string text;
  RegistryMembers members;
};

Result<std::optional<Content>> read_content(const fs::path& registry_file) {
  struct stat status {};
  if (::lstat(registry_file.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::optional<Content>();
    return file_error("failed to inspect", registry_file);
  }
  // Only a plain file is read: a pipe there would never answer.
  if (!S_ISREG(status.st_mode)) return fail(registry_file.string() + " is not a file");
  auto text = read_whole_file(registry_file);
  if (!text) return text.failure();
  // In file order, so that an unchanged registry reads back as the text it was written as.
  const auto document = nlohmann::ordered_json::parse(text.value(), nullptr, false);
  if (!document.is_object()) return fail(registry_file.string() + " holds no JSON object");
  Content content{std::move(text.value()), {}};
  for (const auto& [role, value] : document.items()) {
    auto member = member_of(value);
    if (member && member->role == role) content.members.push_back(std::move(member.value()));
  }
  return std::optional<Content>(std::move(content));
}

// The registry's text: one compact JSON object.
Result<std::string> registry_text(const RegistryMembers& members) {
  nlohmann::ordered_json registry = nlohmann::ordered_json::object();
  for (const auto& m : members) {
    nlohmann::ordered_json entry;
    entry["role"] = m.role;
    entry["version"] = m.version;
    entry["size"] = m.size;
    entry["md5"] = m.md5;
    entry["path"] = m.path.value_or("");
    registry[m.role] = std::move(entry);  // a later member of the same role replaces one
  }
  try {
    return registry.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());  // text that is not UTF-8 cannot be written as JSON
  }
}

}  // namespace

Result<std::optional<RegistryMembers>> read_registry(const fs::path& registry_file) {
  auto content = read_content(registry_file);
  if (!content) return content.failure();
  if (!content.value()) return std::optional<RegistryMembers>();
  return std::optional<RegistryMembers>(std::move(content.value()->members));
}

RegistryMembers registry_members(const fs::path& component_dir,
                                 const std::vector<const LocalComponent*>& components) {
  RegistryMembers members;
  members.reserve(components.size());
  for (const auto* c : components) {
    auto path = component_dir / c->role;
    if (c->role == kNodeModules && !entry_exists(path)) path = component_dir / kAsar;
    members.push_back({c->role, c->version, c->size, c->md5, path.string()});
  }
  return members;
}

Result<void> write_registry(const fs::path& registry_file, const RegistryMembers& members) {
  auto text = registry_text(members);
  if (!text) return text.failure();
  // A file renames over anything but a folder; a folder in the registry's place is an obstacle
  // like those in the cache, and goes.
  struct stat status {};
  if (::lstat(registry_file.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    log::get(log::kMain)
        ->warn("removing the folder {} that stands in the registry's place",
               log::quoted(registry_file.string()));
    if (auto removed = remove_entry(registry_file); !removed) return removed;
  }
  // A killed installer's fresh file is a leftover that the next installation removes.
  return replace_whole_file(registry_file, text.value(), kStagingPrefix);
}

Result<void> write_components_json(const fs::path& registry_file, const fs::path& component_dir,
                                   const std::vector<const LocalComponent*>& components) {
  return write_registry(registry_file, registry_members(component_dir, components));
}

Result<void> withdraw_from_registry(const fs::path& registry_file,
                                    const std::vector<const LocalComponent*>& components) {
  auto read = read_registry(registry_file);
  RegistryMembers members = read && read.value() ? std::move(*read.value()) : RegistryMembers{};
  const auto leaving = roles_of(components);
  std::erase_if(members, [&](const LocalComponent& m) { return leaving.count(m.role) > 0; });
  return write_registry(registry_file, members);
}

Result<void> prune_registry(const fs::path& registry_file) {
  auto content = read_content(registry_file);
  if (content && !content.value()) return {};  // no registry yet
  const auto logger = log::get(log::kMain);
  RegistryMembers members;
  if (content) {
    members = std::move(content.value()->members);
    std::erase_if(members,
                  [](const LocalComponent& m) { return !entry_exists_no_follow(*m.path); });
    auto text = registry_text(members);
    if (text && text.value() == content.value()->text) return {};
    logger->warn("the registry is written again to name only what is installed: {} members",
                 members.size());
  } else {
    logger->warn("{}; the registry starts again empty", log::escaped(content.error()));
  }
  return write_registry(registry_file, members);
}

}  // namespace fetchwell
