/*
 * Builds a client around the run's proxy resolver, returning the resolver's environment error
 * instead if there is one.
 */
#include "net/http_client.h"

namespace fetchwell {

Result<HttpClient> create_http_client() {
  HttpClient client;
  client.proxies = run_proxy_resolver();
  if (const auto& error = client.proxies->environment_error()) return *error;
  return client;
}

}  // namespace fetchwell
