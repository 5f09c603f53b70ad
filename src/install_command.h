// The page's `install` command: one guarded installation from start to `install_finished`.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commands.h"
#include "pipeline/pipeline.h"
#include "platform/process_args.h"
#include "report/report.h"

namespace fetchwell {

// Blocking; runs on a worker thread. A second call while one runs returns at once.
void install_command(const InstallArgs& args, const AppHandle& app);

// Everything an install command depends on.
struct InstallCommandSettings {
  PipelineSettings pipeline;
  ReportSettings report;
  std::vector<std::string> process_args;  // the program's arguments, for "--feed-url"
  // Start the installed application after success. An unattended run does not: it may run as
  // another user than the one who will use the application, or with no desktop at all.
  bool start_app = true;
};

// The program's own settings, its arguments included.
InstallCommandSettings default_install_command_settings();

// install_command with its settings given (tests point them at loopback hosts). Returns what
// `install_finished` carried; a call that found another installation running in this process
// returns a busy failure and emits nothing.
InstallResult run_install_command(const InstallArgs& args, const AppHandle& app,
                                  const InstallCommandSettings& settings);

// Waits until no install command of this process is running, at most `limit`; true when none is.
bool wait_until_no_installation(std::chrono::milliseconds limit);

}  // namespace fetchwell
