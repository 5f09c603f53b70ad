#include "net/pac_answer.h"

#include <algorithm>
#include <cctype>

namespace fetchwell {

namespace {

constexpr std::string_view kBlank = " \t\r\n";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::optional<std::string> uri_of(std::string_view entry) {
  const auto space = entry.find_first_of(kBlank);
  const std::string type = upper(entry.substr(0, space));
  const std::string_view where =
      space == std::string_view::npos ? std::string_view() : trimmed(entry.substr(space));
  if (type == "DIRECT")
    return where.empty() ? std::optional<std::string>("direct://") : std::nullopt;
  if (where.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"PROXY", "http://"},  {"HTTP", "http://"},     {"HTTPS", "https://"},
      {"SOCKS", "socks://"}, {"SOCKS4", "socks4://"}, {"SOCKS5", "socks5://"}};
  for (const auto& [name, scheme] : kTypes) {
    if (type == name) return std::string(scheme) + std::string(where);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> pac_answer_uris(std::string_view answer) {
  std::vector<std::string> uris;
  std::size_t at = 0;
  while (at <= answer.size()) {
    const auto end = answer.find(';', at);
    const std::string_view entry = trimmed(answer.substr(at, end - at));
    if (!entry.empty()) {
      if (auto uri = uri_of(entry)) uris.push_back(std::move(*uri));
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (trimmed(answer).empty()) uris.emplace_back("direct://");
  return uris;
}

std::optional<std::string> curl_proxy_of(std::string_view uri) {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string_view rest = uri.substr(colon + 3);
  if (scheme == "direct") return std::string();
  if (rest.empty()) return std::nullopt;
  if (scheme == "socks" || scheme == "socks5") return "socks5h://" + std::string(rest);
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
      scheme == "socks5h") {
    return scheme + "://" + std::string(rest);
  }
  return std::nullopt;
}

}  // namespace fetchwell
