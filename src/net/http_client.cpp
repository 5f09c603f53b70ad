#include "net/http_client.h"

#include <cstdlib>

namespace fetchwell {

Result<HttpClient> create_http_client() {
  HttpClient client;
  client.proxies = run_proxy_resolver();
  if (const auto& error = client.proxies->environment_error()) return *error;
#if defined(__linux__)
  // OpenSSL's own way to point at another system store. libcurl names its built-in bundle to
  // OpenSSL, which then never looks at the variable: without this, a machine whose store was
  // moved (or a host with a local authority in a test setup) would be refused.
  if (const char* store = std::getenv("SSL_CERT_FILE"); store != nullptr && *store != '\0') {
    client.ca_file = store;
  }
#endif
  return client;
}

}  // namespace fetchwell
