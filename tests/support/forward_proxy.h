// A forward proxy for plain-HTTP requests on 127.0.0.1: it takes requests in absolute form (GET,
// or POST with a body), records their targets, and relays each to its origin over a connection
// of its own.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace fetchwell::testing {

class ForwardProxy {
 public:
  ForwardProxy() = default;

  int port() const { return server_.port(); }
  // Every request's target as the client sent it ("http://127.0.0.1:8080/a.zip").
  std::vector<std::string> targets() const;

 private:
  void serve(int fd);

  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  LoopbackServer server_{[this](int fd) { serve(fd); }};  // last: it stops first
};

}  // namespace fetchwell::testing
