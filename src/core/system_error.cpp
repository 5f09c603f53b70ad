#include "core/system_error.h"

#include <system_error>

namespace fetchwell {

std::string errno_text(int code) { return std::generic_category().message(code); }

FailureKind errno_kind(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FailureKind::no_space;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::denied;
    default:
      return FailureKind::internal;
  }
}

Error file_error(std::string_view what, const std::filesystem::path& path, int code) {
  return fail(std::string(what) + " " + path.string() + ": " + errno_text(code), errno_kind(code));
}

}  // namespace fetchwell
