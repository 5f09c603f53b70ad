#include "system_error.h"

#include <system_error>

namespace fetchwell {

std::string errno_text(int code) { return std::generic_category().message(code); }

Error file_error(std::string_view what, const std::filesystem::path& path, int code) {
  return fail(std::string(what) + " " + path.string() + ": " + errno_text(code));
}

}  // namespace fetchwell
