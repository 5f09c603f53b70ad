// Starting the application the installer has just put in place. Its outcome is nobody's
// business: the installation has already been reported as done.
#pragma once

#include <filesystem>

#include "platform/folders.h"

namespace fetchwell {

// mac: `open` with the bundle path as its one argument, waited for. linux: the bundle's own
// executable AppRun started detached, else `xdg-open` on the bundle, also detached.
void start_installed_app(Platform platform, const std::filesystem::path& bundle);

}  // namespace fetchwell
