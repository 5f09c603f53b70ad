#include "feed/feed_location.h"

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "core/utf8.h"

namespace fetchwell {

std::optional<std::string> get_feed_url_from_env(std::span<const std::string> args) {
  std::string address;
  // A value that is not valid UTF-8 counts as unset, as for every variable we read.
  if (const char* value = std::getenv("FEED_URL"); value != nullptr && is_valid_utf8(value)) {
    log::get(log::kMain)->info("get feed url from env: {}", log::escaped(value));
    address = value;
  }
  const auto option = std::find(args.begin(), args.end(), "--feed-url");
  if (option != args.end() && std::next(option) != args.end()) address = *std::next(option);
  if (address.empty()) return std::nullopt;
  if (address.ends_with('/')) address += "latest-mac.yml";
  return address;
}

std::string mirror_feed_url(std::string_view base, std::string_view business,
                            std::string_view product, std::string_view brand) {
  std::string address(base);
  address += "/config/mac/";
  address += business;
  address += '/';
  address += product;
  address += '/';
  address += brand;
  address += "/latest-mac.yml";
  return address;
}

}  // namespace fetchwell
