/*
 * Listens on a loopback port that the kernel picks and reads requests without ever writing a
 * reply. Connections accepted by wait_for_request() are kept in `taken_` and closed only by the
 * destructor, so a client sees silence and not a closed connection.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace fetchwell::testing {

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // `address` asks for port 0, so the kernel chooses one; getsockname() then writes the chosen
  // port back into it.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The destructor does not run for a constructor that throws, so the socket is closed here.
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("silent listener: cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  for (const int taken : taken_) close(taken);
  close(fd_);
}

namespace {

// Waits until `fd` can be read, up to `deadline`.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Less than a whole millisecond left counts as expired. A negative timeout would make poll()
  // wait without limit.
  if (left.count() <= 0) return false;
  pollfd watched{fd, POLLIN, 0};
  return poll(&watched, 1, static_cast<int>(left.count())) == 1;
}

}  // namespace

bool SilentListener::wait_for_request(std::chrono::milliseconds limit) {
  // One deadline covers the accept and all reads, so a client sending slowly cannot stretch the
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!readable(fd_, deadline)) return false;
  const int taken = accept(fd_, nullptr, nullptr);
  if (taken < 0) return false;
  taken_.push_back(taken);
  std::string head;
  // The whole text so far is searched, as the blank line may be split between two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!readable(taken, deadline)) return false;
    char buffer[4096];
    const ssize_t got = read(taken, buffer, sizeof buffer);
    if (got <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

std::string SilentListener::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace fetchwell::testing
