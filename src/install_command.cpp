#include "install_command.h"

namespace fetchwell {

// Placeholder until the installation pipeline lands: every attempt ends with an error event.
void install_command(const InstallArgs&, const AppHandle& app) {
  if (app.emit) app.emit(kInstallFinished, to_json(InstallResult{true, "not available yet"}));
}

}  // namespace fetchwell
