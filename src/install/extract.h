// Unpacking 7z and zip archives with the `7z` executable shipped beside the program. The kind of
// an archive is told by its first four bytes, never by its name.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace fetchwell {

// Receives the extraction's progress; accepted for callers' sake but never called.
using ExtractProgress = std::function<void(double)>;

// The `7z` executable in the folder of the running program's executable, if it is there.
std::optional<std::filesystem::path> bundled_7z();

// The arguments of one extraction: "x", the archive, "-y", "-snld20", "-o" + destination. The
// links of macOS bundles (framework versions, "../" inside the bundle) are let through by
// "-snld20"; they land in a private staging folder and are checked there (link_check.h).
std::vector<std::string> seven_zip_args(const std::filesystem::path& archive,
                                        const std::string& destination);

// Runs `tool` with `args`; "exec 7z error" when there is no tool or it cannot be started (both
// logged to `log_target`). Any exit code is the caller's to judge.
Result<ProcessOutput> run_7z(const std::optional<std::filesystem::path>& tool,
                             const std::vector<std::string>& args, std::string_view log_target);

// Runs one extraction with `tool` and `args`. Only an exit code of 0 counts: anything else fails
// with "exec 7z error, error code {code}", after the tool's standard output and standard error
// (where it says why) went to the log.
Result<void> run_extraction(const std::optional<std::filesystem::path>& tool,
                            const std::vector<std::string>& args, std::string_view log_target);

// Extracts a 7z or zip archive into `destination` with `tool` (see bundled_7z). The name is the
// interface's own: `progress` is accepted but never called.
Result<void> extract_with_progress(const std::optional<std::filesystem::path>& tool,
                                   const std::filesystem::path& archive,
                                   const std::string& destination, const ExtractProgress& progress);

// Extracts with `tool` without looking at the archive.
Result<void> extract_7z_with_progress(const std::optional<std::filesystem::path>& tool,
                                      const std::filesystem::path& archive,
                                      const std::string& destination);

}  // namespace fetchwell
