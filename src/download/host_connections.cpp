/*
 * Shares out connections per host among threads. A caller acquires a slot, waits out any pause of
 * the host, reports through the slot whether it is being served, and gives it up by destroying it,
 * which lowers the host's counts and may hand back an open connection. One mutex guards the host
 * entries, and one condition variable serves the waiters of all hosts, so a waiter tests its own
 * condition again after a wake-up. Slots point back to the object that made them, which must
 * outlive them.
 */
#include "download/host_connections.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "net/curl_handle.h"

namespace fetchwell {

// The source loses its owner, so its destructor releases nothing and the connection is given back
// once.
HostConnections::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      host_(std::move(other.host_)),
      serving_(std::exchange(other.serving_, false)),
      connection_(std::move(other.connection_)) {}

HostConnections::Slot& HostConnections::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // What this slot held goes back to its own host first; overwritten instead, it would leave
    // that host's open count too high for good.
    if (owner_) owner_->release(*this);
    owner_ = std::exchange(other.owner_, nullptr);
    host_ = std::move(other.host_);
    serving_ = std::exchange(other.serving_, false);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

HostConnections::Slot::~Slot() {
  if (owner_) owner_->release(*this);
}

void HostConnections::Slot::serving(bool yes) {
  // A repeated report changes nothing, so a slot adds at most one to its host's serving count.
  if (owner_ && serving_ != yes) owner_->set_serving(*this, yes);
}

std::optional<HostConnections::Slot> HostConnections::acquire(const std::string& host,
                                                              std::stop_token stop, bool* waited) {
  std::unique_lock lock(mutex_);
  // The reference stays good while the wait below lets go of the lock: a std::map does not move
  // its entries on insertion, and none is erased.
  Host& entry = hosts_[host];
  const auto free = [&] { return !entry.limit || entry.open < *entry.limit; };
  if (waited) *waited = !free();
  if (!changed_.wait(lock, stop, free)) return std::nullopt;
  ++entry.open;
  CurlHandle connection;
  if (!entry.idle.empty()) {
    connection = std::move(entry.idle.back());
    entry.idle.pop_back();
  }
  return Slot(this, host, std::move(connection));
}

bool HostConnections::turned_away(const Slot& slot) {
  std::vector<CurlHandle> closing;  // closed once the lock is released
  std::lock_guard lock(mutex_);
  Host& entry = hosts_[slot.host_];
  // The slot itself is left out: with 4 serving, this one among them, others is 3. Zero returns
  // before a limit is set, so the limit never becomes 0, which would block acquire until a stop.
  const std::size_t others = entry.serving - (slot.serving_ ? 1 : 0);
  if (others == 0) return false;
  // The limit only ever comes down. Slots already open beyond it stay valid, but acquire hands out
  // no new one until enough are released.
  if (!entry.limit || others < *entry.limit) {
    entry.limit = others;
    log::get(log::kDownload)
        ->info("{} allows {} connections; continuing with {}", log::escaped(slot.host_), others,
               others);
    // Kept connections count at the host as much as busy ones.
    const std::size_t room = others > entry.open ? others - entry.open : 0;
    // The turned-away slot still counts as open: a limit of 3 with 4 open leaves room 0, and the
    // idle connections all go.
    while (entry.idle.size() > room) {
      closing.push_back(std::move(entry.idle.back()));
      entry.idle.pop_back();
    }
  }
  return true;
}

void HostConnections::hold_off(const std::string& host, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  Host& entry = hosts_[host];
  // A shorter pause cannot cut a running one: with 60 seconds left, a request for 10 changes
  // nothing.
  entry.held_until = std::max(entry.held_until, until);
}

bool HostConnections::wait_for_host(const std::string& host, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    // A host not seen before gets a default time point, the clock's epoch, and so has no pause to
    // wait for.
    const Clock::time_point until = hosts_[host].held_until;
    if (Clock::now() >= until) return true;
    // A later hold-off wakes nobody: the loop reads it again once this one is over.
    changed_.wait_until(lock, stop, until, [] { return false; });
    if (stop.stop_requested()) return false;
  }
}

HostConnections::Clock::time_point HostConnections::held_until(const std::string& host) {
  std::lock_guard lock(mutex_);
  return hosts_[host].held_until;
}

std::optional<std::size_t> HostConnections::limit(const std::string& host) {
  std::lock_guard lock(mutex_);
  return hosts_[host].limit;
}

std::size_t HostConnections::kept(const std::string& host) {
  std::lock_guard lock(mutex_);
  return hosts_[host].idle.size();
}

void HostConnections::release(Slot& slot) {
  // Closed outside the lock, should the host be slow to hear of it.
  CurlHandle closing;
  {
    std::lock_guard lock(mutex_);
    Host& entry = hosts_[slot.host_];
    --entry.open;
    if (slot.serving_) --entry.serving;
    // Open was lowered just above, so the room is what the limit leaves beside the slots still
    // out: limit 4 with 3 open gives 1. The inner min keeps the subtraction from wrapping when
    // more are open than a lowered limit allows.
    const std::size_t room =
        std::min(kKeptConnections, entry.limit ? *entry.limit - std::min(*entry.limit, entry.open)
                                               : kKeptConnections);
    if (slot.connection_ && entry.idle.size() < room) {
      entry.idle.push_back(std::move(slot.connection_));
    } else {
      closing = std::move(slot.connection_);
    }
  }
  slot.serving_ = false;
  slot.owner_ = nullptr;
  // Waiters for different hosts share this variable, so waking just one could pick a thread that
  // this release does not help.
  changed_.notify_all();
}

void HostConnections::set_serving(Slot& slot, bool yes) {
  std::lock_guard lock(mutex_);
  Host& entry = hosts_[slot.host_];
  if (yes) {
    ++entry.serving;
  } else {
    --entry.serving;
  }
  slot.serving_ = yes;
}

std::string host_of(const std::string& url) {
  CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return url;
  }
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  char* port = nullptr;
  std::string port_text;
  // The default-port flag fills in the scheme's port, so an https address with ":443" and one
  // without a port come out as the same host.
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
      port != nullptr) {
    port_text = port;
    curl_free(port);
  }
  return port_text.empty() ? host : host + ":" + port_text;
}

}  // namespace fetchwell
