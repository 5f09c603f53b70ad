#include "shell/web_proxy.h"

#include <vector>

#include "core/log.h"
#include "net/proxy_rule.h"

namespace fetchwell::shell {

void use_proxy_rule(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  auto rule = read_proxy_rule();
  if (!rule) log::get(log::kMain)->warn("tracking visits go direct: {}", rule.error());
  const WebProxySettings web = rule ? web_proxy_settings(rule.value()) : WebProxySettings{};
  if (web.direct) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return;
  }
  std::vector<const char*> ignore_hosts;
  for (const auto& host : web.ignore_hosts) ignore_hosts.push_back(host.c_str());
  ignore_hosts.push_back(nullptr);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
      web.default_proxy.empty() ? nullptr : web.default_proxy.c_str(), ignore_hosts.data());
  for (const auto& [scheme, proxy] : web.scheme_proxies) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), proxy.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace fetchwell::shell
