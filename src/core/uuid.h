// Random identifiers, as the error report names each upload.
#pragma once

#include <string>

namespace fetchwell {

// A fresh random UUID (version 4), lower-case and hyphenated.
std::string new_uuid_v4();

}  // namespace fetchwell
