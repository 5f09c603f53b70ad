#include "net/http_client.h"

namespace fetchwell {

Result<HttpClient> create_http_client() {
  auto proxy = read_proxy_rule();
  if (!proxy) return proxy.failure();
  HttpClient client;
  client.proxy = std::move(proxy.value());
  return client;
}

}  // namespace fetchwell
