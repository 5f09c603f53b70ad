// The one answer to "how do I reach this address?" for every request of the program: the feed,
// the archives, the mirror feed, the error report's two requests and the tracking visits. The
// answer is a list of proxies tried in order ("" for a direct connection), asked once per host
// for the run. Its sources, the first that speaks wins: the command line (--proxy URL or
// --proxy direct), the environment (proxy_rule.h), the system's settings (a lookup the program
// hands in: the system's sources live in platform/, beside this folder).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "net/proxy_rule.h"

namespace fetchwell {

// How one host is reached.
struct ProxyRoute {
  std::vector<std::string> proxies;  // in the order to try them; "" is a direct connection
  std::string source;  // "command line", "environment", "system settings" or "PAC {address}"
};

// What the system's settings say for one address: URIs as pac_answer.h reads them, and where
// they came from ("system settings" or "PAC {address}").
struct SystemProxyAnswer {
  std::vector<std::string> uris;
  std::string source;
};

// Asks the system's settings about one address; nothing when they cannot be asked.
using SystemProxyLookup = std::function<std::optional<SystemProxyAnswer>(const std::string& url)>;

// The value of --proxy that means no proxy at all.
inline constexpr std::string_view kDirectProxy = "direct";

struct ProxySources {
  std::optional<std::string> command_line;  // a proxy address or kDirectProxy
  Result<ProxyRule> environment = ProxyRule{};
  SystemProxyLookup system;  // empty: no system settings
};

class ProxyResolver {
 public:
  // Checks the command line's proxy; an environment that failed to read is kept and reported by
  // environment_error(), so that the installation fails on it where it always has.
  static Result<std::shared_ptr<ProxyResolver>> create(ProxySources sources);

  // The route to the host of `url`, resolved on the first request to that scheme, host and port
  // and kept for the run. An address that does not parse goes direct.
  ProxyRoute route_for(const std::string& url);

  // The environment's proxy variables did not read as proxy addresses.
  const std::optional<Error>& environment_error() const { return environment_error_; }

  // A proxy that refused or did not answer: skipped for the rest of the run (said once).
  void mark_dead(const std::string& proxy, const std::string& why);
  bool is_dead(const std::string& proxy) const;

  // Says once per host, at Info, which entry of its route carried a request to `url`.
  void note_carried(const std::string& url, const std::string& proxy);

  // Which source speaks for every address when the system is not asked: the command line or the
  // environment, else nothing (the system's settings decide, host by host).
  std::optional<std::string> fixed_source() const;
  const std::optional<std::string>& command_line() const { return command_line_; }
  const ProxyRule& environment() const { return environment_; }

 private:
  ProxyResolver() = default;
  ProxyRoute resolve(const std::string& scheme, const std::string& host, int port,
                     const std::string& url) const;

  std::optional<std::string> command_line_;
  ProxyRule environment_;
  std::optional<Error> environment_error_;
  SystemProxyLookup system_;

  mutable std::mutex mutex_;
  std::map<std::string, ProxyRoute> routes_;  // by "scheme://host:port"
  std::set<std::string> dead_;
  std::set<std::string> told_;  // the hosts whose support line was written
};

// What the web view is given so that its visits go where the requests go: the command line's or
// the environment's proxies, else the system's settings, which the engine asks itself.
WebProxySettings web_proxy_settings(const ProxyResolver& resolver);

// The run's resolver, set once at start by the program; create_http_client() and the report
// hand it to their requests.
void set_run_proxy_resolver(std::shared_ptr<ProxyResolver> resolver);
// The run's resolver, or, where none was set (a test of a part of the program), one of the
// environment alone, read now.
std::shared_ptr<ProxyResolver> run_proxy_resolver();

}  // namespace fetchwell
