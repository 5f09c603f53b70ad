// The content type the window shell announces for an embedded page file, chosen by the file's
// extension when the asset table is generated.
#pragma once

#include <string_view>

namespace fetchwell::shell {

// A MIME type for `path` by its extension (case-insensitive); unknown ones are served as bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace fetchwell::shell
