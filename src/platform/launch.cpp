#include "platform/launch.h"

#include <unistd.h>

#include "platform/process.h"

namespace fetchwell {

void start_installed_app(Platform platform, const std::filesystem::path& bundle) {
  if (platform == Platform::mac) {
    (void)run_process("open", {bundle.string()});
    return;
  }
  // The application keeps running after the installer quits, so nothing waits for it.
  const auto app_run = bundle / "AppRun";
  if (::access(app_run.c_str(), X_OK) == 0) {
    (void)start_detached(app_run.string(), {});
  } else {
    (void)start_detached("xdg-open", {bundle.string()});
  }
}

}  // namespace fetchwell
