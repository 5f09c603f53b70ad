/*
 * Asks the system for the running program's path and gives nothing when that fails.
 */
#include "platform/executable.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace fetchwell {

std::optional<std::filesystem::path> own_executable() {
#ifdef __APPLE__
  uint32_t size = 0;
  // With no buffer this call only stores the needed size, terminating NUL included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  // Cuts the string at its NUL, which would otherwise stay in the path.
  buffer.resize(std::strlen(buffer.c_str()));
  return std::filesystem::path(buffer);
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
#endif
}

}  // namespace fetchwell
