// A TCP server on 127.0.0.1 with a port of its own: every connection is served by `serve` on a
// thread of its own, with bounded send and receive waits so a client that neither reads nor
// closes cannot hold it forever; the threads of finished connections are joined as new ones
// arrive, so that tens of thousands of requests hold no more threads than are busy. The stand-in
// hosts of the tests are built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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

 private:
  void accept_loop();

  std::function<void(int fd)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::uint64_t, std::thread> connections_;  // by number, in arrival order
  std::vector<std::uint64_t> finished_;               // connections whose thread has ended
  std::uint64_t accepted_ = 0;
  std::thread acceptor_;
};

// Sends all of `data` on the socket; false when the peer went away first.
bool send_all(int fd, std::string_view data);

}  // namespace fetchwell::testing
