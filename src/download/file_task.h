// The file task of a download: fills the archive's file with the pieces still missing over up to
// kMaxParts connections, or with one plain request when the host gives no size or ignores ranges,
// hashing it while it fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/result.h"
#include "download/download_state.h"
#include "download/streaming_digest.h"

namespace fetchwell {

// How the file task ended when it did not fail.
enum class FillEnd { kFilled, kChanged };

// Without bytes in place (`probe_first`) the probe asks for the first piece, and the other
// connections start once its answer gives the size; with bytes in place the size is the stated
// one and every connection starts at once. The lengths of the chunks written go on `counts`.
// `digest_out` gets the digest of `kind` ("" without `kind` or when the file could not be read
// back).
Result<FillEnd> fill_file(DownloadState& state, Sender<std::uint64_t> counts,
                          std::optional<DigestKind> kind, bool probe_first,
                          std::string& digest_out);

}  // namespace fetchwell
