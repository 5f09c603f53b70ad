// The product's branding as the installer page reads it: the application information document
// (page/src/branding/appInfo.json) compiled into the program, so an installation without the
// window installs the same product from the same feed and tracks it at the same addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/install_args.h"
#include "core/result.h"

namespace fetchwell {

// The tracking addresses of the installation's stages; empty where the branding has none.
struct TrackingAddresses {
  std::string download;
  std::string install;
  std::string success;
  std::string error;
};

struct Branding {
  InstallArgs install;  // name, appId, feedURL, business, app (as product) and brand
  TrackingAddresses trace;
  // The JSON text of the top-level `extraInfo`, stored after a successful installation.
  std::optional<std::string> extra_info;
};

// Reads an application information document the way the page does: a field that is truthy at the
// top level wins over the one of the same name in the "mac" block (`extraInfo` counts only at the
// top level).
Result<Branding> read_branding(std::string_view app_info_json);

// The document the program was built with.
std::string_view embedded_app_info();

}  // namespace fetchwell
