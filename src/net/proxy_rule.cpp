#include "net/proxy_rule.h"

#include <algorithm>
#include <cstdlib>

#include "core/utf8.h"
#include "net/curl_handle.h"
#include "net/no_proxy.h"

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
Result<void> check_proxy(const std::string& proxy, std::string_view where) {
  const auto bad = [&](const std::string& why) {
    return fail("invalid proxy address in " + std::string(where) + ": " + why, FailureKind::usage);
  };
  CurlUrl url(curl_url());
  if (!url) return bad("out of memory");
  if (curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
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
  auto address = proxy_address(proxy->value, proxy->name);
  if (!address) return address.failure();
  return std::optional<std::string>(std::move(address.value()));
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
  if (!rule.http && !rule.https) {
    auto all = proxy_from_env("ALL_PROXY", "all_proxy");
    if (!all) return all.failure();
    rule.all = std::move(all.value());
  }
  // The exceptions hold for every proxy variable, as the common tools read them.
  if (rule.speaks()) {
    if (auto hosts = first_env("NO_PROXY", "no_proxy")) rule.no_proxy = std::move(hosts->value);
  }
  return rule;
}

Result<std::string> proxy_address(std::string_view value, std::string_view where) {
  init_curl();
  std::string proxy = with_scheme(std::string(trimmed(value)));
  if (auto checked = check_proxy(proxy, where); !checked) return checked.failure();
  return proxy;
}

std::optional<std::string> proxy_for(const ProxyRule& rule, std::string_view scheme) {
  if (rule.http || rule.https) return scheme == "https" ? rule.https : rule.http;
  return rule.all;
}

std::optional<std::string> proxy_for(const ProxyRule& rule, std::string_view scheme,
                                     std::string_view host, int port) {
  auto proxy = proxy_for(rule, scheme);
  if (proxy && no_proxy_matches(rule.no_proxy, host, port)) return std::nullopt;
  return proxy;
}

WebProxySettings web_proxy_settings(const ProxyRule& rule) {
  WebProxySettings web;
  if (!rule.speaks()) return web;
  const std::vector<std::string> exceptions = no_proxy_entries(rule.no_proxy);
  // "*" exempts every host.
  if (std::find(exceptions.begin(), exceptions.end(), "*") != exceptions.end()) return web;
  web.direct = false;
  if (rule.http) web.scheme_proxies.emplace_back("http", web_proxy_uri(*rule.http));
  if (rule.https) web.scheme_proxies.emplace_back("https", web_proxy_uri(*rule.https));
  if (rule.all) web.default_proxy = web_proxy_uri(*rule.all);
  // The engine's list knows names with or without a leading "." or "*.", addresses, ranges
  // and ports, as no_proxy_matches() does.
  web.ignore_hosts = exceptions;
  return web;
}

}  // namespace fetchwell
