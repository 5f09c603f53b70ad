// The arguments the program was started with, read back from the system, so code that is not
// handed them by the entry point (the feed location override) still sees them.
#pragma once

#include <string>
#include <vector>

namespace fetchwell {

// The program's arguments without the program name; empty when they cannot be read.
std::vector<std::string> process_arguments();

}  // namespace fetchwell
