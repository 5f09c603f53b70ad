// The GUI test pages (tests/gui/pages plus the page's native.js), embedded like the real page.
#pragma once

#include "shell/asset_table.h"

namespace fetchwell::probe {

shell::AssetTable probe_pages();

}  // namespace fetchwell::probe
