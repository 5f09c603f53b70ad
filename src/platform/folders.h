// Where the user's folders are. The macOS layout is the product's own; the Linux one is where we
// build and test. Both are plain POSIX code, so both are compiled and tested everywhere, and
// current_platform() picks the one that applies. The log writer and the bug-report client both
// ask log_dir(), so they cannot disagree about where the log lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace fetchwell {

enum class Platform { mac, linux_desktop };

Platform current_platform();

// $HOME when set and non-empty, else the password database's entry for the current user.
std::optional<std::filesystem::path> home_dir();

// mac: {home}/Library/Application Support; linux: $XDG_DATA_HOME, else {home}/.local/share.
std::optional<std::filesystem::path> app_data_base_dir(Platform platform);

// mac: {home}/Library/Logs/{identifier}; linux: ($XDG_STATE_HOME, else
// {home}/.local/state)/{identifier}.
std::optional<std::filesystem::path> log_dir(Platform platform, std::string_view identifier);

// The log file of an installer whose product name is `product_name`.
std::optional<std::filesystem::path> log_file(Platform platform, std::string_view identifier,
                                              std::string_view product_name);

// mac: "/Applications/"; linux: {home}/Applications/. Always ends with a separator.
std::optional<std::filesystem::path> applications_dir(Platform platform);

}  // namespace fetchwell
