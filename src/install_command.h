// The page's `install` command: one guarded installation from start to `install_finished`.
#pragma once

#include "commands.h"

namespace fetchwell {

// Blocking; runs on a worker thread. A second call while one runs returns at once.
void install_command(const InstallArgs& args, const AppHandle& app);

}  // namespace fetchwell
