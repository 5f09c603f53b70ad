/*
 * Judges names by their bytes alone, without touching the disk; check_role turns a refusal into a
 * failure.
 */
#include "install/plain_name.h"

#include <climits>
#include <string>

#include "core/log.h"

namespace fetchwell {

bool is_plain_name(std::string_view name) {
  // A view can hold a NUL, but system calls stop there: "a\0b" would reach the entry "a".
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<void> check_role(std::string_view role) {
  if (!is_plain_name(role)) return fail("invalid component role: " + log::quoted(role));
  return {};
}

}  // namespace fetchwell
