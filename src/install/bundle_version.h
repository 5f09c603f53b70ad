// The version of an installed application bundle, as the system shows it: the
// CFBundleShortVersionString of its Contents/Info.plist.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// The version `bundle` states (an installed one, or one staged to replace it); nothing when there
// is no bundle, its Info.plist is neither an XML nor a binary property list we can read, or it
// names no version.
std::optional<std::string> installed_bundle_version(const std::filesystem::path& bundle);

// The text of CFBundleShortVersionString in the top dictionary of an XML property list; nothing
// when it has none or its value is not a non-empty string.
std::optional<std::string> short_version_string(std::string_view plist);

}  // namespace fetchwell
