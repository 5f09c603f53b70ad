// Whole numbers written in decimal digits, as hosts, feeds and command lines write them.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace fetchwell {

// The number that `text` is, digits and nothing else, or nothing: no sign, no spaces, and none
// for a number too large for T.
template <std::unsigned_integral T = std::uint64_t>
std::optional<T> parse_decimal(std::string_view text) {
  T value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace fetchwell
