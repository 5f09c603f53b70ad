// The installer's own identity, fixed at build time. The bug-report client relies on the
// convention: product name = display name + " Installer", identifier = appId + ".installer".
#pragma once

#include <optional>
#include <string_view>

namespace fetchwell {

inline constexpr std::string_view kProductName = "Orvella Installer";
inline constexpr std::string_view kVersion = "1.1.1";
inline constexpr std::string_view kBundleIdentifier = "com.orvella.tarnix.converter.installer";

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// Reads "MAJOR.MINOR.PATCH" (digits only, no leading zeros); anything else gives nothing.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace fetchwell
