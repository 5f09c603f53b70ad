// Running one command with administrator rights after the system's authorisation dialog: on
// macOS through osascript's "do shell script … with administrator privileges", on Linux through
// pkexec. The command travels as an argument vector in both variants, so no character of a path
// can change what runs as administrator.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/folders.h"

namespace fetchwell {

// Blocks until the user has answered and the command has ended. Success carries its standard
// output; failure the standard error text (for a refused or cancelled dialog, the system's
// report), or "Failed to execute command: …" when nothing could be started.
// Every failure is of the kind denied: the rights were not given (or could not be asked for).
Result<std::string> execute_command_with_gui_sudo(Platform platform, const std::string& program,
                                                  const std::vector<std::string>& args);

// From now on, this process never asks for administrator rights: nobody may be there to answer
// (an unattended run has no window, often no display or user session), so every request fails
// at once, as denied, without a dialog.
void never_ask_for_rights();

}  // namespace fetchwell
