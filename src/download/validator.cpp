#include "download/validator.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace fetchwell {

namespace {

// Longer than any entity tag or date a host sends.
constexpr std::size_t kMaxValidatorBytes = 256;

// etagc: "!", "#" to "~", and bytes past ASCII; not the quote, no space, no control character.
bool is_tag_character(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7f); }

bool is_entity_tag(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inside = text.substr(1, text.size() - 2);
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) { return is_tag_character(static_cast<unsigned char>(c)); });
}

bool is_http_date(std::string_view text) {
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!printable || text.empty()) return false;
  const std::string date(text);
  return curl_getdate(date.c_str(), nullptr) >= 0;
}

}  // namespace

bool is_valid_validator(std::string_view text) {
  if (text.size() > kMaxValidatorBytes) return false;
  return is_entity_tag(text) || is_http_date(text);
}

}  // namespace fetchwell
