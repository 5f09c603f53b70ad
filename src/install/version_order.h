// The order of release versions, so that an update never goes back: dotted numbers compared
// number by number ("1.10" after "1.9", "3.0" the same as "3.0.0"), a pre-release ("3.0.0-beta.2",
// "3.0.0b2") before its release. Whatever follows them — build metadata ("+1234"), a build
// number ("3.0.0 (300)"), a packager's suffix ("2.4.0_1"), spaces — is ignored, so a version
// written loosely still has its place in the order instead of escaping it.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace fetchwell {

// Whether `text` starts with a version (a number, after an optional "v").
bool is_version(std::string_view text);

// How version `a` stands to version `b`; nothing when either is not a version in that form.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace fetchwell
