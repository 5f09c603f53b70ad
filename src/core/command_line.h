// The program's command line: the options, their checks, and the texts of --help, --version and
// a wrong invocation. The options mean the same with and without the window.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fetchwell {

// How an unattended installation shows its progress on standard output.
enum class ProgressStyle {
  bar,    // one line redrawn in place, for a terminal
  plain,  // plain lines, for a log
  json,   // one JSON object per line, for a script
  none,   // nothing but the outcome's exit status
};

struct CommandLine {
  bool silent = false;  // install without a window
  bool debug = false;   // log at debug level
  bool help = false;
  bool version = false;
  std::optional<std::string> feed_url;
  // The proxy for every request, or "direct" for none: stronger than the environment and the
  // system's settings.
  std::optional<std::string> proxy;
  std::optional<ProgressStyle> progress;  // nothing: a bar on a terminal, plain lines otherwise
  // How long the network may stay silent before a download gives up.
  std::chrono::seconds network_timeout{120};
};

struct ParsedCommandLine {
  CommandLine options;               // what was understood, even when something was not
  std::optional<std::string> error;  // one line saying what is wrong
};

// Reads the arguments (without the program name).
ParsedCommandLine parse_command_line(std::span<const std::string> args);

// The short form of the invocation, shown after a wrong one.
std::string usage_text(std::string_view program);

// --help: the usage, what each option does, and the table of exit statuses.
std::string help_text(std::string_view program);

// --version: the installer's name and version.
std::string version_text();

// The program's name as it was started (argv[0] without its folder).
std::string program_name(const char* argv0);

}  // namespace fetchwell
