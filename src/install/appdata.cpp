#include "install/appdata.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "core/log.h"
#include "core/system_error.h"

namespace fetchwell {

Result<std::filesystem::path> get_appdata_dir(Platform platform, std::string_view name) {
  auto base = app_data_base_dir(platform);
  if (!base) return fail("Could not find app data directory");
  return *base / name;
}

Result<std::filesystem::path> make_dir_exist(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return path;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(ec.message(), errno_kind(ec.value()));
  return path;
}

void write_extra_app_info(Platform platform, std::string_view name, std::string_view info) {
  if (info.empty()) return;
  log::get(log::kMain)->info("write_extra_app_info {}", info);
  auto dir = get_appdata_dir(platform, name);
  if (!dir) return;
  std::ofstream out(dir.value() / "app-extra-info.json", std::ios::binary | std::ios::trunc);
  out.write(info.data(), static_cast<std::streamsize>(info.size()));
}

}  // namespace fetchwell
