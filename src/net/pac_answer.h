// The answers of proxy auto-configuration and of the system's proxy settings, turned into the
// proxies one transfer takes. A PAC script answers "PROXY a:3128; SOCKS5 b:1080; DIRECT"; the
// system's settings answer in URIs ("http://a:3128", "socks5://b:1080", "direct://"), the form
// GIO's proxy resolver uses and the macOS source writes its answers in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

// A PAC answer as URIs, in its order: PROXY and HTTP give http://, HTTPS https://, SOCKS
// socks://, SOCKS4 socks4://, SOCKS5 socks5://, DIRECT direct://. Entries are separated by ";"
// with any spaces around them; entries of other types are left out. An empty answer is
// {"direct://"}, as PAC defines it.
std::vector<std::string> pac_answer_uris(std::string_view answer);

// One URI of the system's as libcurl takes a proxy: "" for direct://, socks:// and socks5:// as
// socks5h:// (the proxy resolves the name, as GIO has it), http://, https://, socks4:// and
// socks4a:// as they are; nothing for any other scheme.
std::optional<std::string> curl_proxy_of(std::string_view uri);

}  // namespace fetchwell
