// A proxy address as it may be shown: in a log line, a report or a JSON line, its password is
// "***". Every text that names a proxy goes through here.
#pragma once

#include <string>
#include <string_view>

namespace fetchwell {

// `url` with the password of its user information replaced by "***"
// ("http://ann:secret@proxy:3128" gives "http://ann:***@proxy:3128"); anything else unchanged.
std::string masked_url(std::string_view url);

}  // namespace fetchwell
