/*
 * Holds one ScopedEnv for each proxy variable, in both spellings, for as long as the object lives.
 */
#include "support/proxy_environment.h"

namespace fetchwell::testing {

ProxyEnvironment::ProxyEnvironment(const std::map<std::string, std::string>& values) {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    const auto found = values.find(name);
    // A name missing from `values` is passed as nullopt, which is not the same as an empty string.
    vars_.push_back(std::make_unique<ScopedEnv>(
        name, found == values.end() ? std::nullopt : std::optional(found->second)));
  }
}

}  // namespace fetchwell::testing
