#include "net/no_proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

namespace fetchwell {

namespace {

struct Address {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::optional<Address> address_of(std::string_view text) {
  const std::string copy(unbracketed(text));
  Address address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

bool same_prefix(const Address& a, const Address& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const int mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// One entry split into what it names and the port it is limited to (0: any). "::1" is an
// address without a port; "[::1]:8080" and "host:8080" carry one.
std::pair<std::string_view, int> split_port(std::string_view entry) {
  const auto colon = entry.rfind(':');
  if (colon == std::string_view::npos) return {entry, 0};
  const bool bracketed = entry.front() == '[';
  if (!bracketed && entry.find(':') != colon) return {entry, 0};  // a bare IPv6 address
  if (bracketed && (colon == 0 || entry[colon - 1] != ']')) return {entry, 0};
  int port = 0;
  const std::string_view digits = entry.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size()) return {entry, 0};
  return {entry.substr(0, colon), port};
}

bool entry_matches(std::string_view entry, std::string_view host,
                   const std::optional<Address>& host_address, int port) {
  if (entry == "*") return true;
  auto [name, only_port] = split_port(entry);
  if (only_port != 0 && only_port != port) return false;
  if (const auto slash = name.find('/'); slash != std::string_view::npos) {
    const auto range = address_of(name.substr(0, slash));
    int bits = -1;
    const std::string_view digits = name.substr(slash + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (!range || !host_address || range->family != host_address->family) return false;
    if (bits < 0 || bits > (range->family == AF_INET ? 32 : 128)) return false;
    return same_prefix(*range, *host_address, bits);
  }
  if (const auto address = address_of(name)) {
    return host_address && address->family == host_address->family &&
           address->bytes == host_address->bytes;
  }
  if (name.starts_with("*.")) name.remove_prefix(2);
  if (name.starts_with(".")) name.remove_prefix(1);
  if (name.ends_with(".")) name.remove_suffix(1);
  if (name.empty()) return false;
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

}  // namespace

std::vector<std::string> no_proxy_entries(std::string_view exceptions) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at < exceptions.size()) {
    const auto end = exceptions.find_first_of(", \t\r\n", at);
    const std::string_view entry = exceptions.substr(at, end - at);
    if (!entry.empty()) entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return entries;
}

bool no_proxy_matches(std::string_view exceptions, std::string_view host, int port) {
  std::string name = lower(unbracketed(host));
  if (name.ends_with(".")) name.pop_back();
  const std::optional<Address> host_address = address_of(name);
  for (const std::string& entry : no_proxy_entries(exceptions)) {
    if (entry_matches(lower(entry), name, host_address, port)) return true;
  }
  return false;
}

}  // namespace fetchwell
