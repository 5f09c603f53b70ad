/*
 * Works out per-user folders from the environment and each platform's conventions; it only builds
 * paths and creates nothing. The platform is a parameter, so either layout can be computed on any
 * host. Where a path depends on the home folder and none is found, the result is nothing.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fetchwell {

namespace {

std::optional<std::filesystem::path> env_dir(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset; an empty HOME would otherwise give relative paths such as
  // "Library/Logs".
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Platform current_platform() {
#ifdef __APPLE__
  return Platform::mac;
#else
  return Platform::linux_desktop;
#endif
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_dir("HOME")) return home;
  // The user database is asked only when HOME gives nothing. The entry lives in storage that a
  // later call may overwrite, so its folder is copied into the returned path.
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

std::optional<std::filesystem::path> app_data_base_dir(Platform platform) {
  if (platform == Platform::linux_desktop) {
    if (auto data = env_dir("XDG_DATA_HOME")) return data;
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (platform == Platform::mac) return *home / "Library" / "Application Support";
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> log_dir(Platform platform, std::string_view identifier) {
  if (platform == Platform::linux_desktop) {
    if (auto state = env_dir("XDG_STATE_HOME")) return *state / identifier;
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (platform == Platform::mac) return *home / "Library" / "Logs" / identifier;
  return *home / ".local" / "state" / identifier;
}

std::optional<std::filesystem::path> log_file(Platform platform, std::string_view identifier,
                                              std::string_view product_name) {
  auto dir = log_dir(platform, identifier);
  if (!dir) return std::nullopt;
  // The suffix is appended as text, so a dot in the name survives: "App 1.2" gives "App 1.2.log".
  return *dir / (std::string(product_name) + ".log");
}

std::optional<std::filesystem::path> applications_dir(Platform platform) {
  if (platform == Platform::mac) return std::filesystem::path("/Applications/");
  auto home = home_dir();
  if (!home) return std::nullopt;
  // Joining an empty part adds the trailing separator, as in "/home/u/Applications/".
  return *home / "Applications" / "";
}

}  // namespace fetchwell
