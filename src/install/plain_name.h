// Names that outside text gives to files and folders (the product name, its identifier, a
// component's role) must each name one entry of the folder they are put in, never a path.
#pragma once

#include <string_view>

#include "core/result.h"

namespace fetchwell {

// One plain file name: 1 to 255 bytes, not "." or "..", no "/" and no NUL.
bool is_plain_name(std::string_view name);

// A role names an entry of the component folder, so it must be one plain file name.
Result<void> check_role(std::string_view role);

}  // namespace fetchwell
