// Serves the embedded page to the web views under the app's own URI scheme: each request path
// is looked up in the asset table and answered with the decompressed bytes and their content
// type; unknown paths answer 404 "not found".
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace fetchwell::shell {

inline constexpr std::string_view kAppScheme = "fetchwell";

// The address of the embedded file at `path` ("/index.html" → "fetchwell://app/index.html").
std::string app_uri(std::string_view path);

// Registers the scheme on `context`; `table` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, AssetTable table);

}  // namespace fetchwell::shell
