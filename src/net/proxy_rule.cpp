#include "net/proxy_rule.h"

#include <algorithm>
#include <cstdlib>

#include "core/utf8.h"
#include "net/curl_handle.h"
#include "net/proxy_login.h"

namespace fetchwell {

namespace {

constexpr std::string_view kBlank = " \t\r\n\v\f";

struct EnvValue {
  const char* name;
  std::string value;
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// A variable that is empty, white space only or not valid UTF-8 counts as unset: shells and
// login scripts export empty ones, and curl, wget and the common language runtimes skip them.
std::optional<EnvValue> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  const std::string_view text = trimmed(value);
  if (text.empty()) return std::nullopt;
  return EnvValue{name, std::string(text)};
}

std::optional<EnvValue> first_env(const char* upper, const char* lower) {
  if (auto value = env_value(upper)) return value;
  return env_value(lower);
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
    return fail(std::string("invalid proxy address in ") + proxy.name + ": " + why,
                FailureKind::usage);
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

// The web engine knows SOCKS 5 only with the host name resolved by the proxy, which is what
// "socks5h" asks of libcurl; its "socks5" is the nearest it has to libcurl's.
std::string web_proxy_uri(const std::string& proxy) {
  constexpr std::string_view kRemoteNames = "socks5h://";
  if (proxy.starts_with(kRemoteNames)) return "socks5://" + proxy.substr(kRemoteNames.size());
  return proxy;
}

}  // namespace

Result<ProxyRule> read_proxy_rule() {
  init_curl();
  ProxyRule rule;
  auto http = proxy_from_env("HTTP_PROXY", "http_proxy");
  if (!http) return http.failure();
  auto https = proxy_from_env("HTTPS_PROXY", "https_proxy");
  if (!https) return https.failure();
  rule.http = std::move(http.value());
  rule.https = std::move(https.value());
  if (rule.http || rule.https) return rule;
  auto all = proxy_from_env("ALL_PROXY", "all_proxy");
  if (!all) return all.failure();
  rule.all = std::move(all.value());
  if (rule.all) {
    if (auto hosts = first_env("NO_PROXY", "no_proxy")) rule.no_proxy = std::move(hosts->value);
  }
  return rule;
}

std::optional<std::string> proxy_for(const ProxyRule& rule, std::string_view scheme) {
  if (rule.http || rule.https) return scheme == "https" ? rule.https : rule.http;
  return rule.all;
}

std::optional<std::string> apply_proxy_rule(CURL* handle, const ProxyRule& rule,
                                            std::string_view scheme) {
  const std::optional<std::string> proxy = proxy_for(rule, scheme);
  // "" means no exceptions and no environment.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, rule.all ? rule.no_proxy.c_str() : "");
  use_proxy(handle, proxy);
  return proxy;
}

WebProxySettings web_proxy_settings(const ProxyRule& rule) {
  WebProxySettings web;
  if (rule.http || rule.https) {
    web.direct = false;
    if (rule.http) web.scheme_proxies.emplace_back("http", web_proxy_uri(*rule.http));
    if (rule.https) web.scheme_proxies.emplace_back("https", web_proxy_uri(*rule.https));
    return web;
  }
  if (!rule.all) return web;
  // A list of just "*" exempts every host, as libcurl reads it; inside a list it names none.
  if (trimmed(rule.no_proxy) == "*") return web;
  web.direct = false;
  web.default_proxy = web_proxy_uri(*rule.all);
  std::string_view rest = rule.no_proxy;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view host = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!host.empty() && host != "*") web.ignore_hosts.emplace_back(host);
  }
  return web;
}

}  // namespace fetchwell
