// A TCP server on 127.0.0.1 with a port of its own: every connection is served by `serve` on a
// thread of its own, with bounded send and receive waits so a client that neither reads nor
// closes cannot hold it forever; the threads of finished connections are joined as new ones
// arrive, so that tens of thousands of requests hold no more threads than are busy. The stand-in
// hosts of the tests are built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace fetchwell::testing {

class LoopbackServer {
 public:
  // Listens at once; `serve` gets each connection's socket, which is closed after it returns.
  explicit LoopbackServer(std::function<void(int fd)> serve);
  // Stops accepting and waits for every connection's thread.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

  // Goes away for `outage`, as a host whose network is down: every open connection is cut and
  // new ones are refused; then it listens on the same port again. Returns at once.
  void go_away(std::chrono::milliseconds outage);

 private:
  void listen_on(int port);
  void accept_loop();

  std::function<void(int fd)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::set<int> open_;                                // the connections being served
  std::map<std::uint64_t, std::thread> connections_;  // by number, in arrival order
  std::vector<std::uint64_t> finished_;               // connections whose thread has ended
  std::uint64_t accepted_ = 0;
  std::thread acceptor_;
  std::thread comeback_;
};

// Sends all of `data` on the socket; false when the peer went away first.
bool send_all(int fd, std::string_view data);

}  // namespace fetchwell::testing
