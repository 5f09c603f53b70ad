#include "net/proxy_login.h"

#include "net/curl_handle.h"

namespace fetchwell {

namespace {

// The part of the address's authority that decoded, or nothing when it has none.
std::optional<std::string> decoded_part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, CURLU_URLDECODE) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

ProxyLogin split_proxy_login(const std::string& proxy) {
  ProxyLogin login{proxy, std::nullopt, std::nullopt};
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    login.address = mask_credentials(proxy);
    return login;
  }
  login.user = decoded_part(url.get(), CURLUPART_USER);
  login.password = decoded_part(url.get(), CURLUPART_PASSWORD);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  const std::string host = url_part(url.get(), CURLUPART_HOST);
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  login.address = scheme + "://" + host + (port.empty() ? "" : ":" + port);
  return login;
}

std::string mask_credentials(std::string_view address) {
  // Plain text work, so that even an address no parser accepts loses its secrets.
  const auto scheme_end = address.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto authority_end = address.find_first_of("/?#", start);
  const std::string_view authority = address.substr(start, authority_end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const bool has_password = authority.substr(0, at).find(':') != std::string_view::npos;
  return std::string(address.substr(0, start)) + (has_password ? "***:***" : "***") +
         std::string(address.substr(start + at));
}

}  // namespace fetchwell
