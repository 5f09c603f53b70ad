// One libcurl transfer sent along the route the proxy resolver gives its address: the entries
// in order, a proxy that refuses or does not connect within a few seconds marked dead for the
// run and the next one tried, "" (DIRECT) a direct connection. Used by every request of the
// program, so all of them fail over alike.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_resolver.h"

namespace fetchwell {

// How long a proxy with another entry after it in the route may take to accept a connection.
inline constexpr std::chrono::milliseconds kProxyConnectTimeout{3000};

struct ProxiedTransfer {
  CURLcode code = CURLE_OK;
  std::optional<std::string> proxy;  // the proxy of the last attempt; nothing when direct
  // The proxies that could not be reached, in the order tried (credentials masked), when no
  // entry of the route could: the request's error names them.
  std::vector<std::string> unreachable;
};

// Performs the transfer set up on `handle` for `url` through `resolver`'s route (direct when
// `resolver` is null). `connect_timeout` is the request's own; `before_attempt` runs before
// every attempt, to reset what the previous one left.
ProxiedTransfer perform_proxied(CURL* handle, ProxyResolver* resolver, const std::string& url,
                                std::chrono::milliseconds connect_timeout,
                                const std::function<void()>& before_attempt);

// "no proxy could be reached (tried a:9, b:3128)" for a transfer whose every proxy failed,
// else "".
std::string unreachable_text(const ProxiedTransfer& transfer);

}  // namespace fetchwell
