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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "download/archive_file.h"
#include "download/byte_ranges.h"
#include "download/host_connections.h"
#include "download/progress_message.h"
#include "download/streaming_digest.h"
#include "download/validator_trust.h"
#include "net/backoff.h"
#include "net/http_client.h"

namespace fetchwell {

// An archive of at most this many bytes is fetched in one part.
inline constexpr std::uint64_t kSinglePartLimit = 52'428'800;
// Above the limit, one part per this many bytes (rounded up)...
inline constexpr std::uint64_t kPartUnit = 31'457'280;
// ...and never more than this many parts (connections at once).
inline constexpr std::uint64_t kMaxParts = 4;
// A split archive goes out in pieces of at most this many bytes...
inline constexpr std::uint64_t kMaxPiece = 16 * 1024 * 1024;
// ...shrinking towards the end, so the connections finish together, but never below this many
// (except for what is left).
inline constexpr std::uint64_t kMinPiece = 1024 * 1024;
// The speed below which a transfer counts as silence: 1 KiB/s.
inline constexpr std::uint64_t kSpeedFloor = 1024;
// Messages the connections may queue for the forwarding loop before they wait.
inline constexpr std::size_t kByteCountCapacity = 100;

struct PartPlan {
  std::uint64_t parts = 0;        // connections at once
  std::uint64_t part_size = 0;    // each connection's share: the size divided by `parts`
  std::vector<PartRange> pieces;  // in file order; the first `parts` start at once
};

// What the downloads of one installation share and keep to.
struct DownloadSettings {
  // A download ends once no byte of its archive has arrived for this long.
  std::chrono::milliseconds outage_limit{std::chrono::minutes(2)};
  BackoffPolicy backoff;
  // The hosts' connection limits and requested pauses.
  std::shared_ptr<HostConnections> hosts = std::make_shared<HostConnections>();
  // Bytes a second that count as the archive arriving: a transfer slower than this, averaged over
  // the outage limit, is as good as silent (0: any byte counts).
  std::uint64_t speed_floor = kSpeedFloor;
  // The hosts whose validators are not to be used (their backends name the same bytes apart).
  std::shared_ptr<ValidatorTrust> validators = std::make_shared<ValidatorTrust>();
  // Told of each pause a host asked for that is waited out.
  WaitNotice on_wait;
};

// A downloaded file and, when one was asked for, its digest, computed while it arrived (empty
// when the file could not be read back).
struct DownloadedFile {
  std::string path;
  std::string digest;
};

// The plan for an archive of `total` bytes (total > 0): one piece up to the single-part limit,
// else pieces of at most kMaxPiece that shrink to a share of what is left near the end.
PartPlan plan_parts(std::uint64_t total);

// The last segment of the address's path as written (no percent-decoding), in lower case; empty
// when the path ends with "/". Fails when the address cannot be parsed.
Result<std::string> get_file_name(const std::string& url);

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
