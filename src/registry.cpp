#include "registry.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "staging.h"
#include "whole_file.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

Result<void> write_components_json(const fs::path& registry_file, const fs::path& component_dir,
                                   const std::vector<const LocalComponent*>& components) {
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
  // A killed installer's fresh file is a leftover that the next installation removes.
  return replace_whole_file(registry_file, text, kStagingPrefix);
}

}  // namespace fetchwell
