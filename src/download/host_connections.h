// How many connections each release host takes from one installation at once. Shared hosting,
// mirrors and download limiters allow only one or two per client; a host starts with no limit,
// and one that turns a connection away while others of ours are receiving is given no more than
// it is serving, for the rest of the installation. A host that asked for a pause (Retry-After)
// gets no request from us before it is over.
//
// Connections outlive the requests, and the archives, that used them: a slot given up hands its
// connection back to its host, and the next slot for that host goes on on it instead of opening
// a new one. So the many small archives of a release, one after another and side by side, share
// the few connections they need, with no new handshake each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/curl_handle.h"

namespace fetchwell {

// Idle connections kept per host; beyond them, a connection given up is closed.
inline constexpr std::size_t kKeptConnections = 16;

class HostConnections {
 public:
  using Clock = std::chrono::steady_clock;

  // One connection to a host, held from before its first request until it is closed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // The host is serving this connection (true: it answered a request on it with what was
    // asked for), or the connection is closed (false).
    void serving(bool yes);

    // The kept connection this slot goes on on (null: it opens a new one); once.
    CurlHandle take_connection() { return std::move(connection_); }
    // `connection` may carry the host's next request: the host gets it back with the slot.
    void keep_connection(CurlHandle connection) { connection_ = std::move(connection); }

   private:
    friend class HostConnections;
    Slot(HostConnections* owner, std::string host, CurlHandle connection)
        : owner_(owner), host_(std::move(host)), connection_(std::move(connection)) {}

    HostConnections* owner_ = nullptr;
    std::string host_;
    bool serving_ = false;
    CurlHandle connection_;
  };

  // A connection to `host` within its limit, once one is free; nothing when `stop` is requested
  // first. `waited` tells whether it had to wait.
  std::optional<Slot> acquire(const std::string& host, std::stop_token stop,
                              bool* waited = nullptr);

  // The host of `slot` turned a connection away. When it is serving other connections of ours,
  // that many is all it takes: its limit comes down to their number, the turned-away connection
  // must be given up, and the answer is true. Otherwise the host is merely in trouble, and the
  // answer is false.
  bool turned_away(const Slot& slot);

  // The host asked for no request before `until`.
  void hold_off(const std::string& host, Clock::time_point until);
  // Waits until no pause the host asked for is running; false when `stop` is requested first.
  bool wait_for_host(const std::string& host, std::stop_token stop);
  // When the host's requested pause ends (now or earlier when none runs).
  Clock::time_point held_until(const std::string& host);

  // The host's current limit (nothing while it has none).
  std::optional<std::size_t> limit(const std::string& host);
  // Idle connections kept for the host.
  std::size_t kept(const std::string& host);

 private:
  struct Host {
    std::optional<std::size_t> limit;
    std::size_t open = 0;
    std::size_t serving = 0;
    Clock::time_point held_until;
    std::vector<CurlHandle> idle;  // kept connections, the latest given back last
  };

  void release(Slot& slot);
  void set_serving(Slot& slot, bool yes);

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::string, Host> hosts_;
};

// The host an address's connections go to, with its port ("127.0.0.1:8080", "example.com:443");
// the address itself when it cannot be parsed.
std::string host_of(const std::string& url);

}  // namespace fetchwell
