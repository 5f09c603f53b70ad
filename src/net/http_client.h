// The one recipe for the HTTP clients that fetch feeds and archives: the run's proxy resolver,
// time-outs, redirects and trust anchors (http_request.h makes the requests).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/proxy_resolver.h"

namespace fetchwell {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Fetchwell/0.0.1";

// Client settings. Without a resolver every request goes direct.
struct HttpClient {
  std::shared_ptr<ProxyResolver> proxies;
  // Per connection attempt, TLS handshake included.
  std::chrono::milliseconds connect_timeout{30000};
  // The longest silence while waiting for the next piece of a response; a transfer that keeps
  // receiving has no deadline.
  std::chrono::milliseconds read_timeout{30000};
  // A transfer slower than `speed_floor` bytes a second, averaged over `speed_window`, ends as a
  // silence would (0: no floor).
  std::uint64_t speed_floor = 0;
  std::chrono::milliseconds speed_window{0};
  long max_redirects = 10;
  // Trust anchors in PEM instead of the system store; empty in the program.
  std::string ca_file;
  // Asked to stop, every request of this client ends at once (the installation was interrupted).
  std::stop_token stop;
};

// The program's settings with the run's proxy resolver (proxy_resolver.h); a proxy variable
// that is not a proxy address fails here rather than at the first request.
Result<HttpClient> create_http_client();

}  // namespace fetchwell
