// Info.plist files as a bundle carries them: the XML form, and the binary one ("bplist00") that
// Xcode often leaves, written here the way the format lays it out.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fetchwell::testing {

// An XML property list whose top dictionary holds CFBundleShortVersionString = `version`.
std::string xml_info_plist(const std::string& version);

// A binary property list of one top dictionary of strings, in order; with `utf16`, every key and
// value is stored as UTF-16 text. At most 100 entries.
std::string binary_plist(const std::vector<std::pair<std::string, std::string>>& entries,
                         bool utf16 = false);

// A binary Info.plist with CFBundleShortVersionString = `version` among other keys.
std::string binary_info_plist(const std::string& version);

}  // namespace fetchwell::testing
