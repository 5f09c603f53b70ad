// The installer page, generated at build time from the page build and compiled into the program.
#pragma once

#include "shell/asset_table.h"

namespace fetchwell::shell {

// Every file of the page build; "/index.html" is the entry.
AssetTable embedded_page();

}  // namespace fetchwell::shell
