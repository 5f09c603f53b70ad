// Reading one string of a binary property list ("bplist00"), the form Xcode often leaves an
// application's Info.plist in. Only what the version floor needs: a string value of the top
// dictionary. The file comes from an archive a host served, so every offset, count and length
// is checked against the data before it is followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// Whether `data` starts like a binary property list.
bool is_binary_plist(std::string_view data);

// The string value of `key` in the top dictionary of the binary property list `data`; nothing
// when the data is not one, the top object is not a dictionary, the key is missing or its value
// is not a string. UTF-16 text comes back as UTF-8, a character outside ASCII as "?".
std::optional<std::string> binary_plist_string(std::string_view data, std::string_view key);

}  // namespace fetchwell
