#include "net/proxy_resolver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "core/log.h"
#include "net/curl_handle.h"
#include "net/masked_url.h"
#include "net/no_proxy.h"
#include "net/pac_answer.h"

namespace fetchwell {

namespace {

struct Target {
  std::string scheme;
  std::string host;
  int port = 0;
};

std::optional<Target> target_of(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  Target target{url_part(parsed.get(), CURLUPART_SCHEME), url_part(parsed.get(), CURLUPART_HOST)};
  // Host names are the same in any case: one route, one support line.
  std::transform(target.host.begin(), target.host.end(), target.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  char* port = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::from_chars(port, port + std::char_traits<char>::length(port), target.port);
    curl_free(port);
  }
  return target;
}

std::mutex run_mutex;
std::shared_ptr<ProxyResolver> run_resolver;

}  // namespace

Result<std::shared_ptr<ProxyResolver>> ProxyResolver::create(ProxySources sources) {
  std::shared_ptr<ProxyResolver> resolver(new ProxyResolver());
  if (sources.command_line && *sources.command_line != kDirectProxy) {
    auto proxy = proxy_address(*sources.command_line, "--proxy");
    if (!proxy) return proxy.failure();
    resolver->command_line_ = std::move(proxy.value());
  } else {
    resolver->command_line_ = std::move(sources.command_line);
  }
  if (sources.environment) {
    resolver->environment_ = std::move(sources.environment.value());
  } else {
    resolver->environment_error_ = sources.environment.failure();
  }
  resolver->system_ = std::move(sources.system);
  return resolver;
}

std::optional<std::string> ProxyResolver::fixed_source() const {
  if (command_line_) return "command line";
  if (environment_.speaks() || environment_error_) return "environment";
  return std::nullopt;
}

ProxyRoute ProxyResolver::resolve(const std::string& scheme, const std::string& host, int port,
                                  const std::string& url) const {
  if (command_line_) {
    return {{*command_line_ == kDirectProxy ? std::string() : *command_line_}, "command line"};
  }
  if (environment_.speaks() || environment_error_) {
    return {{proxy_for(environment_, scheme, host, port).value_or("")}, "environment"};
  }
  if (!system_) return {{""}, "system settings"};
  const std::optional<SystemProxyAnswer> answer = system_(url);
  if (!answer) return {{""}, "system settings"};
  ProxyRoute route{{}, answer->source};
  for (const std::string& uri : answer->uris) {
    std::optional<std::string> proxy = curl_proxy_of(uri);
    if (!proxy) {
      log::get(log::kMain)
          ->debug("{}: proxy {} of the system settings is of no known kind", log::escaped(host),
                  log::escaped(masked_url(uri)));
      continue;
    }
    route.proxies.push_back(std::move(*proxy));
  }
  if (route.proxies.empty()) route.proxies.emplace_back();
  return route;
}

ProxyRoute ProxyResolver::route_for(const std::string& url) {
  const std::optional<Target> target = target_of(url);
  if (!target) return {{""}, fixed_source().value_or("system settings")};
  const std::string key =
      target->scheme + "://" + target->host + ":" + std::to_string(target->port);
  {
    std::lock_guard lock(mutex_);
    if (auto found = routes_.find(key); found != routes_.end()) return found->second;
  }
  // Asked without the lock: a PAC script may take a while, and other hosts need not wait. Two
  // first requests to one host at once both ask; the first answer is kept.
  ProxyRoute route = resolve(target->scheme, target->host, target->port, url);
  std::lock_guard lock(mutex_);
  return routes_.try_emplace(key, std::move(route)).first->second;
}

void ProxyResolver::mark_dead(const std::string& proxy, const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (!dead_.insert(proxy).second) return;
  }
  log::get(log::kMain)
      ->warn("proxy {} cannot be reached, skipped for the rest of the run: {}",
             log::escaped(masked_url(proxy)), log::escaped(why));
}

bool ProxyResolver::is_dead(const std::string& proxy) const {
  std::lock_guard lock(mutex_);
  return dead_.contains(proxy);
}

void ProxyResolver::note_carried(const std::string& url, const std::string& proxy) {
  const std::optional<Target> target = target_of(url);
  if (!target) return;
  const ProxyRoute route = route_for(url);
  {
    std::lock_guard lock(mutex_);
    if (!told_.insert(target->host).second) return;
  }
  const auto logger = log::get(log::kMain);
  if (proxy.empty()) {
    logger->info("{}: direct (from {})", log::escaped(target->host),
                 log::escaped(masked_url(route.source)));
  } else {
    logger->info("{}: through {} (from {})", log::escaped(target->host),
                 log::escaped(masked_url(proxy)), log::escaped(masked_url(route.source)));
  }
}

WebProxySettings web_proxy_settings(const ProxyResolver& resolver) {
  if (const auto& proxy = resolver.command_line()) {
    if (*proxy == kDirectProxy) return {};
    ProxyRule rule;
    rule.all = *proxy;
    return web_proxy_settings(rule);
  }
  if (resolver.environment().speaks() || resolver.environment_error()) {
    // Environment variables that do not read as proxies fail the installation; the visits go
    // direct meanwhile.
    return web_proxy_settings(resolver.environment());
  }
  WebProxySettings web;
  web.system = true;
  web.direct = false;
  return web;
}

void set_run_proxy_resolver(std::shared_ptr<ProxyResolver> resolver) {
  std::lock_guard lock(run_mutex);
  run_resolver = std::move(resolver);
}

std::shared_ptr<ProxyResolver> run_proxy_resolver() {
  {
    std::lock_guard lock(run_mutex);
    if (run_resolver) return run_resolver;
  }
  // Only the command line can make create() fail, and there is none here.
  return ProxyResolver::create({std::nullopt, read_proxy_rule(), {}}).value();
}

}  // namespace fetchwell
