#include "net/masked_url.h"

namespace fetchwell {

std::string masked_url(std::string_view url) {
  // The authority runs from after "scheme://" (or the start, for "host:port" forms) to the first
  // "/", "?" or "#"; its user information ends at the last "@" inside it, since a password may
  // hold an unescaped "@" of its own.
  const auto scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, authority_end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

}  // namespace fetchwell
