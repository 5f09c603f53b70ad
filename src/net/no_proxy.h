// The exceptions of a proxy setting, read as curl, wget, Python and Go read NO_PROXY, and as
// GNOME's ignore-hosts and macOS's exceptions list are written: host names with or without a
// leading "." or "*." (the name and everything under it), "*" alone (every host), IPv4 and IPv6
// addresses, CIDR ranges, and any of those with ":port" (only that port).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// Whether `host` (a name or an address, IPv6 with or without brackets) on `port` is among the
// comma- or space-separated `exceptions`.
bool no_proxy_matches(std::string_view exceptions, std::string_view host, int port);

// The entries of `exceptions`, trimmed, empty ones left out.
std::vector<std::string> no_proxy_entries(std::string_view exceptions);

}  // namespace fetchwell
