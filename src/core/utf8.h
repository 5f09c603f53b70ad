// UTF-8 checks and repair for text that arrives from outside (environment, processes, hosts).
#pragma once

#include <string>
#include <string_view>

namespace fetchwell {

bool is_valid_utf8(std::string_view bytes);

// Decodes as UTF-8, turning each malformed sequence (maximal subpart) into U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace fetchwell
