// The proxy rule of the environment, one of the sources of the proxy resolver
// (proxy_resolver.h).
//
// HTTP_PROXY (else http_proxy) serves plain-HTTP addresses and HTTPS_PROXY (else https_proxy)
// HTTPS addresses. When either is set, each scheme takes its own proxy or none. When neither is
// set, ALL_PROXY (else all_proxy) serves every address. Whichever is set, the hosts that NO_PROXY
// (else no_proxy) lists go direct, as curl, wget, Python and Go read it (no_proxy.h). Where both
// cases of a name are set, the upper-case one wins. An empty value, one of white space only or
// one that is not valid UTF-8 counts as unset, as the common command-line tools read them.
#pragma once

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
  // Only when neither of the above is set: the proxy for every address.
  std::optional<std::string> all;
  std::string no_proxy;  // host names, addresses and ranges that go direct, comma-separated

  // Whether any proxy variable is set: the environment then has the say over the system.
  bool speaks() const { return http || https || all; }
};

// Reads the eight variables. A proxy written without a scheme is an http:// proxy; a value that
// is not a proxy address fails here, naming the variable (not the value, which may hold a
// password).
Result<ProxyRule> read_proxy_rule();

// The proxy for addresses of `scheme` ("http" or "https") before no_proxy is applied, or
// nothing for a direct connection.
std::optional<std::string> proxy_for(const ProxyRule& rule, std::string_view scheme);

// The proxy for an address of `scheme` on `host` and `port` after no_proxy, or nothing for a
// direct connection.
std::optional<std::string> proxy_for(const ProxyRule& rule, std::string_view scheme,
                                     std::string_view host, int port);

// `value` as a proxy address (a value without a scheme is an http:// one), or an error of the
// kind usage that names `where` ("HTTP_PROXY", "--proxy") and not the value, which may hold a
// password.
Result<std::string> proxy_address(std::string_view value, std::string_view where);

// The rule as a web engine takes it: a default proxy, proxies per scheme and the hosts that go
// direct, no proxy at all, or the system's own settings.
struct WebProxySettings {
  bool system = false;        // the engine asks the system's settings; the rest is empty
  bool direct = true;         // no proxy for any address; the rest is empty
  std::string default_proxy;  // for schemes without one of their own; "" for direct
  std::vector<std::pair<std::string, std::string>> scheme_proxies;  // (scheme, proxy)
  std::vector<std::string> ignore_hosts;
};

WebProxySettings web_proxy_settings(const ProxyRule& rule);

}  // namespace fetchwell
