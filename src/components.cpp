#include "components.h"

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "extract.h"
#include "log.h"

namespace fetchwell {

namespace {

constexpr double kInstallShare = 90.0;
constexpr std::string_view kNodeModules = "node_modules";
constexpr std::string_view kAsarTmp = "node_modules.asar_tmp";
constexpr std::string_view kAsar = "node_modules.asar";

bool entry_exists(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

Error error_from(const std::error_code& ec) { return fail(ec.message()); }

}  // namespace

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<void> check_role(std::string_view role) {
  if (!is_plain_name(role)) return fail("invalid component role: " + log::quoted(role));
  return {};
}

Result<void> remove_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return error_from(ec);
  if (status.type() != std::filesystem::file_type::directory &&
      status.type() != std::filesystem::file_type::symlink) {
    return error_from(std::make_error_code(std::errc::not_a_directory));
  }
  std::filesystem::remove_all(path, ec);
  if (ec) return error_from(ec);
  return {};
}

Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir, const EventSink& sink) {
  if (components.empty()) return {};
  auto logger = log::get(log::kMain);
  std::uint64_t sum = 0;
  for (const auto* c : components) sum += c->size;
  std::uint64_t installed = 0;

  for (const auto* c : components) {
    auto role_ok = check_role(c->role);
    if (!role_ok) return role_ok;
    const double progress =
        static_cast<double>(installed) / static_cast<double>(sum) * kInstallShare;
    update_install_state(sink, InstallState::installing, c->role, progress, sum);

    const auto target = component_dir / c->role;
    if (entry_exists(target)) {
      logger->debug("removing old component dir: {}", c->role);
      auto removed = remove_dir_all(target);
      if (!removed) return removed;
    }

    const std::string archive = c->path.value_or("");
    logger->info("Extracting file: {} to {}", archive, log::quoted(component_dir.string()));
    auto extracted = extract_with_progress(archive, component_dir.string(), nullptr);
    if (!extracted) {
      logger->info("Failed to extract file: {}", archive);
      return extracted;
    }
    installed += c->size;
    logger->debug("Extracted file");
    std::error_code ec;
    if (std::filesystem::remove(archive, ec)) logger->debug("Removed zip file");

    if (c->role == kNodeModules) {
      const auto tmp = component_dir / kAsarTmp;
      if (entry_exists(tmp)) {
        logger->debug("rename node_modules.asar_tmp to node_modules.asar");
        std::filesystem::rename(tmp, component_dir / kAsar, ec);
        if (ec) return error_from(ec);
      }
    }
  }
  return {};
}

Result<void> write_components_json(const std::filesystem::path& registry_file,
                                   const std::filesystem::path& component_dir,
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

  std::ofstream out(registry_file, std::ios::binary | std::ios::trunc);
  if (!out) return error_from(std::error_code(errno, std::generic_category()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return fail("failed to write " + registry_file.string());
  return {};
}

}  // namespace fetchwell
