// Fetches one archive over HTTP into its file of the cache folder. A probe learns the archive's
// size and the host's name for its content; a large archive then arrives over up to four
// connections at once, each taking the next piece of the file in file order as it frees up, every
// piece written straight at its place in the one output file. Handing the pieces out in order
// keeps the file's contiguous start growing while it arrives, so its digest is ready moments
// after the last byte. Every chunk is counted and the running total goes to the caller's
// progress channel.
//
// What arrived stays: a piece whose connection breaks, times out or is answered "try later" is
// asked for again from its first missing byte, on a fresh connection, after a pause that grows
// with each trouble in a row; a download that starts with bytes in place asks only for the rest,
// with If-Range, so that a file that changed on the host starts over instead of being mixed. Only
// a silence of the outage limit, or an answer that waiting cannot change, ends the download. The
// caller checks the file and decides whether to try again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/result.h"
#include "download/archive_file.h"
#include "download/download_settings.h"
#include "download/part_plan.h"
#include "download/progress_message.h"
#include "download/streaming_digest.h"
#include "net/http_client.h"

namespace fetchwell {

// Messages the connections may queue for the forwarding loop before they wait.
inline constexpr std::size_t kByteCountCapacity = 100;

// A downloaded file and, when one was asked for, its digest, computed while it arrived (empty
// when the file could not be read back).
struct DownloadedFile {
  std::string path;
  std::string digest;
};

// Downloads `file`'s archive into it, keeping and completing what is already in place, sending
// (name, bytes in place) on `progress` as bytes arrive; the written file, with its digest of
// `kind` when one is asked for. The file never grows past the size the feed states: a host that
// announces or sends more ends the download. The client's stop ends it at once, what arrived
// kept.
Result<DownloadedFile> download_file(const std::string& name, ArchiveFile& file,
                                     const HttpClient& client,
                                     const Sender<ProgressMessage>& progress,
                                     const DownloadSettings& settings,
                                     std::optional<DigestKind> kind = std::nullopt);

}  // namespace fetchwell
