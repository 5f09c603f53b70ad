/*
 * Checks the --proxy option and builds the run's resolver from that option, the environment's rule
 * and a lookup in the system's settings.
 */
#include "network_proxies.h"

#include <memory>

#include "net/proxy_resolver.h"
#include "platform/system_proxies.h"

namespace fetchwell {

std::optional<std::string> proxy_option_error(const CommandLine& options) {
  if (!options.proxy || *options.proxy == kDirectProxy) return std::nullopt;
  auto proxy = proxy_address(*options.proxy, "--proxy");
  if (proxy) return std::nullopt;
  return proxy.error();
}

Result<void> set_up_proxies(const CommandLine& options) {
  // Opened on the first address the command line and the environment leave to the system.
  std::shared_ptr<SystemProxySettings> system = open_system_proxy_settings();
  // The lookup holds its own share of `system`, which therefore outlives this function. The result
  // of read_proxy_rule() is handed on untested, so a failure in it does not return from here
  // directly.
  auto resolver = ProxyResolver::create(
      {options.proxy, read_proxy_rule(),
       [system](const std::string& url) -> std::optional<SystemProxyAnswer> {
         auto answer = system->lookup(url);
         if (!answer) return std::nullopt;
         return SystemProxyAnswer{std::move(answer->uris), std::move(answer->source)};
       }});
  if (!resolver) return resolver.failure();
  set_run_proxy_resolver(std::move(resolver.value()));
  return {};
}

}  // namespace fetchwell
