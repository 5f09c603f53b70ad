// A forward proxy for plain-HTTP requests on 127.0.0.1: it takes requests in absolute form,
// records their targets, and relays each to its origin over a connection of its own.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fetchwell::testing {

class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int port() const { return port_; }
  // Every request's target as the client sent it ("http://127.0.0.1:8080/a.zip").
  std::vector<std::string> targets() const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> connections_;
};

}  // namespace fetchwell::testing
