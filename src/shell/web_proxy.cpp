#include "shell/web_proxy.h"

#include <vector>

#include "core/log.h"
#include "net/proxy_resolver.h"

namespace fetchwell::shell {

void use_run_proxies(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  const std::shared_ptr<ProxyResolver> resolver = run_proxy_resolver();
  if (const auto& error = resolver->environment_error()) {
    log::get(log::kMain)->warn("tracking visits go direct: {}", error->text);
  }
  const WebProxySettings web = web_proxy_settings(*resolver);
  if (web.system) {
    // The engine asks GIO's default resolver, the one our requests ask on this platform.
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT,
                                                           nullptr);
    return;
  }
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
