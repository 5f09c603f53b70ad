// One process-wide logging facility. Each module logs through its own target; every record that
// passes the level filter becomes one line "[date][time][LEVEL][target] message" (UTC), written
// whole to standard output and then appended to the log file.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell::log {

inline constexpr std::string_view kMain = "fetchwell";
inline constexpr std::string_view kParser = "fetchwell::parser";
inline constexpr std::string_view kDownload = "fetchwell::download";
inline constexpr std::string_view kReport = "fetchwell::report";
inline constexpr std::string_view kUtil = "fetchwell::util";

// A log file larger than this is discarded at start-up; one of exactly this size is kept.
inline constexpr std::uintmax_t kMaxFileSizeAtStart = 40000;

struct Setup {
  bool debug = false;
  std::filesystem::path dir;  // created with missing parents
  std::string file_name;      // "{product name}.log"
  bool to_stdout = true;
};

// True only when some argument is exactly "--debug".
bool debug_requested(std::span<const std::string> args);

// The installer's own setup: our product name's log file in `dir`, the platform's log folder for
// our identifier as the caller found it (the error report asks the same log_dir, so the two
// cannot disagree); none fails.
Result<Setup> default_setup(bool debug, const std::optional<std::filesystem::path>& dir);

// Opens the outputs and installs them for every target; may be called again (tests do).
Result<void> setup(const Setup& setup);

// The logger of one target; before setup its records go nowhere.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The line formatter, exposed so the line format can be checked with a fixed clock.
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Outside text (from a feed, a host, an archive, a path) is shown in a log line with at most
// this many of its bytes; the rest is replaced by a note of how much was cut.
inline constexpr std::size_t kMaxShownBytes = 2048;

// Outside text as it may appear in a log line: control characters escaped (\n, \r, \t, \x1b,
// \u{9b}, …) so the text can neither forge a line nor reach the terminal, malformed UTF-8 shown
// as \xNN, and anything past kMaxShownBytes cut with a note.
std::string escaped(std::string_view text);

// The debug form of a path or text: escaped and cut as above, in double quotes, with quotes and
// backslashes escaped.
std::string quoted(std::string_view text);

}  // namespace fetchwell::log
