// Symbolic links of an unpacked entry must stay inside it. An application bundle or a component
// moves into a shared folder as a whole, so a link that leads out of it (an absolute target, or
// enough ".." to climb out, possibly through other links) would point the installed product, or
// whoever follows the link later, at files that are not ours.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace fetchwell {

// Checks every symbolic link beneath `entry` (and `entry` itself): followed from the link's own
// folder, through any links on the way, it must arrive inside `entry`. The error names the first
// link that does not, with its target.
Result<void> check_links(const std::filesystem::path& entry);

}  // namespace fetchwell
