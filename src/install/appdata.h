// The per-product application-data folder and the extra information the page leaves there for
// the installed product.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/folders.h"

namespace fetchwell {

// The product's folder under the user's application-data base on `platform`; creates nothing.
Result<std::filesystem::path> get_appdata_dir(Platform platform, std::string_view name);

// Makes sure something exists at `path` (a plain file counts), creating missing folders.
Result<std::filesystem::path> make_dir_exist(const std::filesystem::path& path);

// Stores `info` byte for byte as "app-extra-info.json" in the product's folder on `platform`. An
// empty `info` does nothing; a failed write is ignored, since the page expects no answer but
// completion.
void write_extra_app_info(Platform platform, std::string_view name, std::string_view info);

}  // namespace fetchwell
