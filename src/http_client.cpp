#include "http_client.h"

#include <algorithm>
#include <cstdlib>

#include "curl_handle.h"
#include "url.h"
#include "utf8.h"

namespace fetchwell {

namespace {

struct EnvValue {
  const char* name;
  std::string value;
};

// A variable whose value is not valid UTF-8 counts as unset.
std::optional<EnvValue> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return EnvValue{name, value};
}

std::optional<EnvValue> first_env(const char* upper, const char* lower) {
  if (auto value = env_text(upper)) return value;
  return env_text(lower);
}

// A proxy written without a scheme ("127.0.0.1:3128") is a plain-HTTP proxy, as curl and the
// common clients take it.
std::string with_scheme(const std::string& proxy) {
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

// A proxy address: scheme (http, https or socks), a host, an optional port and credentials, and
// nothing after the authority but "/". The value itself stays out of the message: it may carry
// a password, and the message reaches the page and the uploaded log.
Result<void> check_proxy(const EnvValue& proxy) {
  const auto bad = [&](const std::string& why) {
    return fail(std::string("invalid proxy address in ") + proxy.name + ": " + why);
  };
  CurlUrl url(curl_url());
  if (!url) return bad("out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, proxy.value.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return bad("not an absolute address with a scheme and a host");
  }
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes)) {
    return bad("unsupported scheme \"" + scheme + "\"");
  }
  if (url_part(url.get(), CURLUPART_HOST).empty()) return bad("no host");
  const std::string path = url_part(url.get(), CURLUPART_PATH);
  if (!path.empty() && path != "/") return bad("a path is not allowed");
  if (!url_part(url.get(), CURLUPART_QUERY).empty() ||
      !url_part(url.get(), CURLUPART_FRAGMENT).empty()) {
    return bad("a query or fragment is not allowed");
  }
  return {};
}

// The proxy that one pair of variables names (the upper-case one first), if any.
Result<std::optional<std::string>> proxy_from_env(const char* upper, const char* lower) {
  auto proxy = first_env(upper, lower);
  if (!proxy) return std::optional<std::string>();
  proxy->value = with_scheme(proxy->value);
  if (auto checked = check_proxy(*proxy); !checked) return checked.failure();
  return std::optional<std::string>(proxy->value);
}

}  // namespace

Result<HttpClient> create_http_client() {
  init_curl();
  HttpClient client;
  auto http_proxy = proxy_from_env("HTTP_PROXY", "http_proxy");
  if (!http_proxy) return http_proxy.failure();
  auto https_proxy = proxy_from_env("HTTPS_PROXY", "https_proxy");
  if (!https_proxy) return https_proxy.failure();
  client.http_proxy = http_proxy.value();
  client.https_proxy = https_proxy.value();
  return client;
}

}  // namespace fetchwell
