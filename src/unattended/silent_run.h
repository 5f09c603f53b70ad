// An installation without a window (`--silent`), for deployment scripts and management tools that
// run a command, often as root, with no user session or display: the same installation as the
// window's (pipeline, lock, log, error report, tracking), the branding read from the same
// document, the progress on standard output, and the outcome as the exit status.
#pragma once

#include "core/command_line.h"

namespace fetchwell {

// Runs one installation to its end and returns the exit status (core/failure_kind.h). SIGINT and
// SIGTERM stop it (exit status 130 and 143).
int run_silent(const CommandLine& options);

}  // namespace fetchwell
