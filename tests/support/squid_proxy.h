// A real forward proxy for a test: Debian's squid on a free loopback port, with its own
// configuration, pid, logs and hosts file in a temporary folder. Names given to it resolve to
// 127.0.0.1 inside squid alone, so a request for one that arrives proves it came through squid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fetchwell::testing {

class SquidProxy {
 public:
  // Starts squid and waits until it accepts connections; throws when it cannot start.
  explicit SquidProxy(const std::vector<std::string>& names = {});
  ~SquidProxy();
  SquidProxy(const SquidProxy&) = delete;
  SquidProxy& operator=(const SquidProxy&) = delete;

  // Whether squid is installed here (scripts/setup installs it).
  static bool available();

  int port() const { return port_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "METHOD URL" of every request squid has logged ("GET http://name:port/a.zip",
  // "CONNECT reports.example.com:443").
  std::vector<std::string> requests() const;
  // Waits up to `limit` for a logged request that starts with `start`.
  bool wait_for_request(const std::string& start, std::chrono::seconds limit) const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A loopback port that takes no connection and answers nothing: its queue is full, so a new
// connection waits unanswered until the client gives up, as a proxy behind a firewall that
// drops packets.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  int port_ = 0;
};

}  // namespace fetchwell::testing
