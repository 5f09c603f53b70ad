// The one recipe for the HTTP clients that fetch feeds and archives: proxies from the
// environment, time-outs, redirects and trust anchors (http_request.h makes the requests).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace fetchwell {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Fetchwell/0.0.1";

// Client settings. With neither proxy set, libcurl's own proxy discovery (the environment)
// stays on; with either set, each scheme uses its own proxy or none.
struct HttpClient {
  std::optional<std::string> http_proxy;   // for plain-HTTP addresses only
  std::optional<std::string> https_proxy;  // for HTTPS addresses only
  // Per connection attempt, TLS handshake included.
  std::chrono::milliseconds connect_timeout{30000};
  // The longest silence while waiting for the next piece of a response; a transfer that keeps
  // receiving has no deadline.
  std::chrono::milliseconds read_timeout{30000};
  long max_redirects = 10;
  // Trust anchors in PEM instead of the system store; empty in the program.
  std::string ca_file;
};

// Reads HTTP_PROXY (else http_proxy) and HTTPS_PROXY (else https_proxy); a value without a
// scheme is an http:// proxy, and a value that is not a proxy address fails here rather than at
// the first request.
Result<HttpClient> create_http_client();

}  // namespace fetchwell
