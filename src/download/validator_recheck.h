// Tells a changed file from backends that name the same bytes apart: after the whole archive
// came under another validator than ours, of the same size, the host is asked for its name for
// the archive again.
#pragma once

#include <string>

#include "download/download_state.h"

namespace fetchwell {

// Asks for the archive's validator again, twice if need be, so that two backends taking turns
// show themselves: true when the host names it otherwise than `seen` (the validator the whole
// archive came under), false when it names it `seen` both times (a new file), names another
// size, or does not answer.
bool validators_disagree(DownloadState& state, const std::string& seen);

}  // namespace fetchwell
