// The proxies the system's network settings name for an address: on Linux GIO's default proxy
// resolver (GNOME's settings, manual or a PAC address, else libproxy's sources), the one the web
// view asks too; on macOS the CFNetwork settings and PAC scripts. No window toolkit is needed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fetchwell {

struct SystemProxies {
  // In the order to try them, as URIs: "http://host:port", "socks5://host:port", "direct://".
  std::vector<std::string> uris;
  std::string source;  // "system settings", or "PAC {address}" when a script answered
};

class SystemProxySettings {
 public:
  virtual ~SystemProxySettings() = default;
  // The answer for `url`, or nothing when the settings could not be asked. Safe from any thread.
  virtual std::optional<SystemProxies> lookup(const std::string& url) = 0;
};

// The settings of this system, read on first use.
std::unique_ptr<SystemProxySettings> open_system_proxy_settings();

}  // namespace fetchwell
