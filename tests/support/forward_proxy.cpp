#include "support/forward_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace fetchwell::testing {

namespace {

int connect_to_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// Copies what either side sends to the other until the origin has answered and closed, or
// neither has sent anything for ten seconds.
void relay(int client, int origin) {
  char buffer[64 * 1024];
  pollfd ends[2] = {{client, POLLIN, 0}, {origin, POLLIN, 0}};
  while (::poll(ends, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (ends[i].revents == 0) continue;
      const int to = i == 0 ? origin : client;
      const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 && i == 1) return;  // the origin has said all it will
      if (got <= 0) {
        // The client is done sending; its answer may still be on its way.
        ::shutdown(origin, SHUT_WR);
        ends[0].fd = -1;
        continue;
      }
      if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
    }
  }
}

}  // namespace

std::vector<std::string> ForwardProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

// Reads "GET http://127.0.0.1:{port}/{path} HTTP/1.1" and its headers, sends the request to the
// origin in origin form with "Connection: close", and relays the request's body and the answer
// until the origin ends.
void ForwardProxy::serve(int fd) {
  std::string head;
  char buffer[64 * 1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0 || head.size() > 65536) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const auto head_end = head.find("\r\n\r\n") + 4;
  const auto line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.rfind(' ');
  const std::string target = line.substr(first_space + 1, second_space - first_space - 1);
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  constexpr std::string_view kOrigin = "http://127.0.0.1:";
  if (!target.starts_with(kOrigin)) return;
  const auto path_start = target.find('/', kOrigin.size());
  const int port = std::stoi(target.substr(kOrigin.size(), path_start - kOrigin.size()));
  const std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);

  std::string request = line.substr(0, first_space) + " " + path + line.substr(second_space) +
                        "\r\nConnection: close";
  std::size_t at = line_end + 2;
  while (at < head_end) {
    const auto end = head.find("\r\n", at);
    const std::string header = head.substr(at, end - at);
    at = end + 2;
    if (header.empty()) break;
    const std::string name = header.substr(0, header.find(':'));
    if (name == "Connection" || name == "Proxy-Connection") continue;
    request += "\r\n" + header;
  }
  // The start of a body that came with the head goes on after it.
  request += "\r\n\r\n" + head.substr(head_end);

  const int origin = connect_to_loopback(port);
  if (origin < 0) return;
  if (send_all(origin, request)) relay(fd, origin);
  ::close(origin);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace fetchwell::testing
