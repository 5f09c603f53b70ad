// Where the running program's own executable is, so that what ships beside it can be found.
#pragma once

#include <filesystem>
#include <optional>

namespace fetchwell {

// The running program's executable: _NSGetExecutablePath on macOS, /proc/self/exe on Linux.
std::optional<std::filesystem::path> own_executable();

}  // namespace fetchwell
