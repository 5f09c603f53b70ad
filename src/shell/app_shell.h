// The window shell: starts GTK, builds the main window on the embedded page with its command
// bridge, runs the start-up hook that creates the hidden tracer window, and runs the main loop.
// It hands the command handler an AppHandle that is safe to use from any thread.
#pragma once

#include <string>

#include "commands.h"
#include "core/result.h"
#include "shell/asset_table.h"

namespace fetchwell::shell {

struct ShellConfig {
  AssetTable page;                         // served under the app's scheme
  std::string entry_path = "/index.html";  // the main window's first page
  InstallRunner install;                   // the body of the `install` command
  bool debug = false;                      // also copy the page's console to standard output
};

// Runs the installer until the process is ended through `quit_app`. Returns an error when
// start-up fails, or the main loop's exit status should it ever end on its own.
Result<int> run_shell(int& argc, char**& argv, const ShellConfig& config);

}  // namespace fetchwell::shell
