// Where the feed is read from: the operator's override (command line, then environment) and the
// configuration mirror's feed location for one installation.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fetchwell {

// The feed location given by the operator, if any: the argument after the first "--feed-url"
// (even an empty one), else FEED_URL; one that ends with "/" gets "latest-mac.yml" appended.
std::optional<std::string> get_feed_url_from_env(std::span<const std::string> args);

// The mirror's feed location for an installation under the mirror's `base` address (the build
// setting kMirrorBaseUrl in the program); the names are inserted as they are.
std::string mirror_feed_url(std::string_view base, std::string_view business,
                            std::string_view product, std::string_view brand);

}  // namespace fetchwell
