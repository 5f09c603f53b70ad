#include "support/loopback_install.h"

#include "support/quick_downloads.h"

namespace fetchwell::testing {

InstallArgs loopback_install_args(const std::string& feed_url) {
  return {"Orvella Pro", "com.orvella.pro", feed_url, "music", "player", "acme"};
}

PipelineSettings loopback_settings(const std::string& mirror_base_url,
                                   const std::filesystem::path& home) {
  PipelineSettings settings = default_pipeline_settings();
  settings.platform = Platform::linux_desktop;
  settings.mirror_base_url = mirror_base_url;
  settings.applications_folder = home / "Applications" / "";
  // Hosts that tests break stay broken: waiting them out must not take minutes.
  settings.outage_limit = std::chrono::seconds(2);
  settings.backoff = kQuickBackoff;
  // What is kept must not depend on how full the disk the tests share is.
  settings.kept_free_floor = 0;
  return settings;
}

}  // namespace fetchwell::testing
