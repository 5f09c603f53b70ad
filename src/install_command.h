// The page's `install` command: one guarded installation from start to `install_finished`.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "pipeline.h"
#include "platform/process_args.h"
#include "report.h"

namespace fetchwell {

// Blocking; runs on a worker thread. A second call while one runs returns at once.
void install_command(const InstallArgs& args, const AppHandle& app);

// Everything an install command depends on.
struct InstallCommandSettings {
  PipelineSettings pipeline;
  ReportSettings report;
  std::vector<std::string> process_args;  // the program's arguments, for "--feed-url"
};

// The program's own settings, its arguments included.
InstallCommandSettings default_install_command_settings();

// install_command with its settings given (tests point them at loopback hosts).
void run_install_command(const InstallArgs& args, const AppHandle& app,
                         const InstallCommandSettings& settings);

}  // namespace fetchwell
