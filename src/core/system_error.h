// Errors of failed system calls, in one form: what was being done, to which file, and the
// system's own words for why.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

// The system's description of the errno value `code`.
std::string errno_text(int code);

// The kind of failure an errno value means: a full disk or quota is no_space, a refused
// permission or a read-only file system denied, anything else internal.
FailureKind errno_kind(int code);

// "{what} {path}: {the system's words}", for example "failed to open /x/y: Permission denied", of
// the kind errno_kind gives.
Error file_error(std::string_view what, const std::filesystem::path& path, int code = errno);

}  // namespace fetchwell
