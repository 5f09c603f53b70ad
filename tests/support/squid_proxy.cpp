/*
 * Runs squid as a child process and learns what it did from its access log, and also provides a
 * port whose connections hang. The constructor writes a configuration, spawns squid and polls the
 * port until it answers; only then is `pid_` set, which is what the destructor kills. requests()
 * reads the log afresh on each call, and wait_for_request() polls it. SilentPort shares only the
 * loopback address helper with the proxy.
 */
#include "support/squid_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fetchwell::testing {

namespace {

constexpr const char* kSquid = "/usr/sbin/squid";

// Port 0 lets the kernel choose a free port when the address is bound, as SilentPort does.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// waitpid() gives 0 only while the child lives. The call that finds it ended also reaps it and
// gives its pid, and later calls give -1: both count as not running.
bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

bool SquidProxy::available() { return ::access(kSquid, X_OK) == 0; }

SquidProxy::SquidProxy(const std::vector<std::string>& names) {
  const auto& dir = dir_.path();
  // squid started as root works as its own user, which must write its logs here.
  ::chmod(dir.c_str(), 0777);
  std::string hosts;
  for (const auto& name : names) hosts += "127.0.0.1 " + name + "\n";
  write_file(dir / "hosts", hosts);
  // A port may be taken between the probe and squid's bind: another one is tried.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    // Each attempt takes a new port and writes the whole configuration again, since the port is
    // part of it.
    port_ = closed_port();
    write_file(dir / "squid.conf",
               "http_port 127.0.0.1:" + std::to_string(port_) + "\npid_filename " +
                   (dir / "squid.pid").string() + "\naccess_log stdio:" +
                   (dir / "access.log").string() + "\ncache_log " + (dir / "cache.log").string() +
                   "\ncache_store_log none\ncache deny all\nhttp_access allow all\nhosts_file " +
                   (dir / "hosts").string() +
                   // No name server anywhere but loopback, where none listens: only the hosts
                   // file names hosts.
                   "\ndns_nameservers 127.0.0.1\ncoredump_dir " + dir.string() +
                   "\nshutdown_lifetime 0 seconds\npinger_enable off\nnetdb_filename none\n"
                   "buffered_logs off\nstrip_query_terms off\n");
    const std::string conf = (dir / "squid.conf").string();
    const std::string out = (dir / "squid.out").string();
    // -N keeps squid in the foreground, so the spawned pid is squid itself and can be watched and
    // killed. The array points into `conf`, which must live until the spawn.
    std::vector<char*> argv = {const_cast<char*>(kSquid), const_cast<char*>("-N"),
                               const_cast<char*>("-f"), const_cast<char*>(conf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier attempts for the error message at the end.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order: standard output must already be the file when standard error is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, kSquid, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failure to spawn is not about the port, so it is not tried again.
    if (spawned != 0) throw std::runtime_error("cannot start squid");
    // Waiting for another process to listen: nothing to be notified by but the port itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (running(pid) && !accepts(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both are asked again because the loop also ends when squid has exited or the 15 seconds are
    // over. An answering port alone is no proof: another program may have taken it.
    if (running(pid) && accepts(port_)) {
      pid_ = pid;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) {
    throw std::runtime_error("squid did not start: " + read_file(dir / "squid.out") +
                             read_file(dir / "cache.log"));
  }
}

SquidProxy::~SquidProxy() {
  // squid is killed and reaped here, before the member `dir_` removes the folder it writes to.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> SquidProxy::requests() const {
  // Native log format: time, elapsed, client, code/status, bytes, method, URL, ...
  std::vector<std::string> seen;
  std::istringstream lines(read_file(dir_.path() / "access.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string time, elapsed, client, code, bytes, method, url;
    // A line with fewer than seven fields is skipped; fields after the URL are ignored.
    if (fields >> time >> elapsed >> client >> code >> bytes >> method >> url) {
      seen.push_back(method + " " + url);
    }
  }
  return seen;
}

bool SquidProxy::wait_for_request(const std::string& start, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const auto& request : requests()) {
      if (request.starts_with(start)) return true;
    }
    // Checked after the log has been read, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SilentPort::SilentPort() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 0);
  // From here `address` holds the real port, which the connections below need as their target.
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Fill the accept queue with connections of our own that are never accepted; after that the
  // kernel drops new handshakes, and a client's connect waits until it gives up.
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, because once the queue is full a blocking connect() would hang this
    // constructor just as it is meant to hang a client.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept open until the destructor, so that they go on filling the queue.
    queued_.push_back(fd);
  }
}

SilentPort::~SilentPort() {
  for (const int fd : queued_) ::close(fd);
  ::close(listener_);
}

}  // namespace fetchwell::testing
