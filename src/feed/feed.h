// Reading the release feed: the parser that fetches, checks and normalises it, and the
// process-wide cache of parsed feeds.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/build_settings.h"
#include "core/result.h"
#include "feed/feed_records.h"
#include "net/backoff.h"
#include "net/http_client.h"

namespace fetchwell {

// The base for relative archive addresses when neither the feed location nor the fallback is an
// absolute address: a reserved name that never resolves, so nothing is ever fetched from it.
inline constexpr std::string_view kPlaceholderBaseUrl = "https://feed-base.invalid/";

// The largest feed body we read; a feed is a few hundred bytes, so this only stops a runaway host.
inline constexpr std::size_t kMaxFeedBytes = 4 * 1024 * 1024;

// How feeds are read; the default is the build's.
struct FeedSettings {
  // Base64 of the vendor's Ed25519 public key. With a key, a feed counts only when the signature
  // at its address with ".sig" added to the path (signature_address) matches its bytes; empty,
  // feeds are read unsigned and no signature is ever asked for.
  std::string public_key{kFeedPublicKey};
  // A feed host that fails in a way waiting may end (busy, unreachable: what a piece of an
  // archive waits out) is asked again after a backoff pause until it has failed for this long;
  // zero asks once.
  std::chrono::milliseconds outage_limit{0};
  BackoffPolicy backoff;
  // Told of each pause a host asked for that is waited out.
  WaitNotice on_wait;
};

// A parsed document made ready for installing: the first archive's address made absolute against
// `base`, then appended as the component "installer", then every component's address absolute.
Result<Config> normalise_config(Config config, const std::string& base);

// Fetches `url` (falling back to `fallback_url` only when no response arrives or, with a key,
// when the feed's signature is missing or wrong), checks its signature, decodes, parses and
// normalises it: absolute addresses, and the application archive appended as the component
// "installer". The result is cached under `url`.
Result<Config> parse_yml(const HttpClient& client, const std::string& url,
                         const std::string& fallback_url, const FeedSettings& settings = {});

// A copy of the cached feed asked for as `url`, if any.
std::optional<Config> get_config_from_map(const std::string& url);

// The first component with `role` in the feed at `alternate_url` (cached after the first fetch,
// which must pass the signature check like any other).
Result<Component> get_alternate_component(const HttpClient& client,
                                          const std::string& alternate_url, const std::string& role,
                                          const FeedSettings& settings = {});

}  // namespace fetchwell
