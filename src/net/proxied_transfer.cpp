#include "net/proxied_transfer.h"

#include <algorithm>

#include "net/masked_url.h"
#include "net/proxy_login.h"

namespace fetchwell {

namespace {

// Whether a transfer through a proxy failed before any connection to the proxy stood: the
// proxy's name did not resolve, it refused, or it did not answer in time. A proxy that answered
// and then failed (a 502, a refused CONNECT) is alive, and its answer stands.
bool proxy_unreachable(CURL* handle, CURLcode code) {
  if (code != CURLE_COULDNT_RESOLVE_PROXY && code != CURLE_COULDNT_CONNECT &&
      code != CURLE_OPERATION_TIMEDOUT) {
    return false;
  }
  curl_off_t connected = 0;
  long proxy_status = 0;
  curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
  return connected == 0 && proxy_status == 0;
}

}  // namespace

ProxiedTransfer perform_proxied(CURL* handle, ProxyResolver* resolver, const std::string& url,
                                std::chrono::milliseconds connect_timeout,
                                const std::function<void()>& before_attempt) {
  const ProxyRoute route = resolver ? resolver->route_for(url) : ProxyRoute{{""}, ""};
  std::vector<std::string> entries;
  for (const std::string& proxy : route.proxies) {
    if (proxy.empty() || !resolver->is_dead(proxy)) entries.push_back(proxy);
  }
  // When every entry has failed before, the network may be back: all are tried again.
  if (entries.empty()) entries = route.proxies;

  ProxiedTransfer transfer;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& proxy = entries[i];
    const bool fallback_left = i + 1 < entries.size();
    // Set explicitly every time, so libcurl reads no variable of its own; with the login the
    // proxy asks for.
    use_proxy(handle, proxy.empty() ? std::nullopt : std::optional(proxy));
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    const auto timeout = !proxy.empty() && fallback_left
                             ? std::min(connect_timeout, kProxyConnectTimeout)
                             : connect_timeout;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    if (before_attempt) before_attempt();
    transfer.code = curl_easy_perform(handle);
    transfer.proxy = proxy.empty() ? std::nullopt : std::optional(proxy);
    if (proxy.empty() || !proxy_unreachable(handle, transfer.code)) {
      if (resolver) resolver->note_carried(url, proxy);
      transfer.unreachable.clear();
      break;
    }
    transfer.unreachable.push_back(masked_url(proxy));
    if (resolver) resolver->mark_dead(proxy, curl_easy_strerror(transfer.code));
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  return transfer;
}

std::string unreachable_text(const ProxiedTransfer& transfer) {
  if (transfer.unreachable.empty()) return "";
  std::string text = "no proxy could be reached (tried ";
  for (std::size_t i = 0; i < transfer.unreachable.size(); ++i) {
    text += (i == 0 ? "" : ", ") + transfer.unreachable[i];
  }
  return text + ")";
}

}  // namespace fetchwell
