// The one proxy rule of the program, read from the environment: the feed and archive requests,
// the error report's two requests and the tracking visits of the web view all go where it says.
//
// HTTP_PROXY (else http_proxy) serves plain-HTTP addresses and HTTPS_PROXY (else https_proxy)
// HTTPS addresses. When either is set, each scheme takes its own proxy or none, and nothing else
// is consulted. When neither is set, ALL_PROXY (else all_proxy) serves every address except the
// hosts that NO_PROXY (else no_proxy) lists. Where both cases of a name are set, the upper-case
// one wins. An empty value, one of white space only or one that is not valid UTF-8 counts as
// unset, as the common command-line tools read them.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace fetchwell {

struct ProxyRule {
  std::optional<std::string> http;   // for plain-HTTP addresses
  std::optional<std::string> https;  // for HTTPS addresses
  // Only when neither of the above is set: the proxy for every address but those of no_proxy.
  std::optional<std::string> all;
  std::string no_proxy;  // host names, addresses and ranges, comma-separated
};

// Reads the eight variables. A proxy written without a scheme is an http:// proxy; a value that
// is not a proxy address fails here, naming the variable (not the value, which may hold a
// password).
Result<ProxyRule> read_proxy_rule();

// The proxy for addresses of `scheme` ("http" or "https") before no_proxy is applied, or
// nothing for a direct connection.
std::optional<std::string> proxy_for(const ProxyRule& rule, std::string_view scheme);

// Puts the rule on one libcurl transfer to an address of `scheme`, explicitly, so libcurl reads
// no variable of its own (it takes an empty one as a value, and reads only the lower-case
// http_proxy), with whatever login the proxy asks for (proxy_login.h). Returns the proxy the
// transfer goes through unless no_proxy exempts its host, as the rule holds it: credentials
// included, for mask_credentials before it is written anywhere.
std::optional<std::string> apply_proxy_rule(CURL* handle, const ProxyRule& rule,
                                            std::string_view scheme);

// The rule as a web engine takes it: a default proxy, proxies per scheme and the hosts that go
// direct, or no proxy at all.
struct WebProxySettings {
  bool direct = true;         // no proxy for any address; the rest is empty
  std::string default_proxy;  // for schemes without one of their own; "" for direct
  std::vector<std::pair<std::string, std::string>> scheme_proxies;  // (scheme, proxy)
  std::vector<std::string> ignore_hosts;
};

WebProxySettings web_proxy_settings(const ProxyRule& rule);

}  // namespace fetchwell
