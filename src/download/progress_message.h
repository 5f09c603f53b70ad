// What a download tells the progress reporter as its bytes arrive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace fetchwell {

// (the archive's component role, bytes of it received so far in the current attempt)
using ProgressMessage = std::pair<std::string, std::uint64_t>;

}  // namespace fetchwell
