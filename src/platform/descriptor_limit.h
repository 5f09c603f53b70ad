// How many files and connections the process may hold open at once.
#pragma once

#include <cstdint>

#include "core/result.h"

namespace fetchwell {

// Raises the soft limit of open descriptors to the hard limit, so that a release of many
// components is not cut short by a low default (256 on macOS). Returns the limit now in force.
Result<std::uint64_t> raise_descriptor_limit();

}  // namespace fetchwell
