#include "net/proxy_login.h"

#include "net/curl_handle.h"
#include "net/masked_url.h"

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
    login.address = masked_url(proxy);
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

void use_proxy(CURL* handle, const std::optional<std::string>& proxy) {
  if (!proxy) {
    // "" means no proxy, and no variable of libcurl's own either.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, nullptr);
    return;
  }
  const ProxyLogin login = split_proxy_login(*proxy);
  curl_easy_setopt(handle, CURLOPT_PROXY, login.address.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (login.user || login.address.starts_with("http")) {
    // With no user name, an empty one: libcurl answers a proxy's request for a login only when
    // it has a name, and Negotiate then logs in with the user's Kerberos ticket (GSS-API), no
    // password needed. A SOCKS proxy would be offered the empty name as a login of its own.
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, login.user.value_or("").c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, login.password.value_or("").c_str());
  } else {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, nullptr);
  }
}

}  // namespace fetchwell
