#include "registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

#include "staging.h"
#include "system_error.h"
#include "unique_fd.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// Writes `text` to a fresh file beside `path` and renames it over `path`, so a reader (or a
// killed installer) sees the old registry or the new one, never a part of either.
Result<void> replace_file(const fs::path& path, std::string_view text) {
  auto error = [](const fs::path& file) { return file_error("failed to write", file); };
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
  return replace_file(registry_file, text);
}

}  // namespace fetchwell
