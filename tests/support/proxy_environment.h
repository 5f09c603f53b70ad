// Clears (or sets) every environment variable that can send a request through a proxy, so
// loopback tests do not depend on the machine's proxy settings.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fetchwell::testing {

class ProxyEnvironment {
 public:
  // HTTP_PROXY, http_proxy, HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, NO_PROXY and
  // no_proxy: set to the given values, the others unset; restored afterwards.
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values = {});

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace fetchwell::testing
