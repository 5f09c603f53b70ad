// Fetches one archive over HTTP into a file of the cache folder. A probe learns the archive's
// size; a large archive then arrives over up to four connections at once, each taking the next
// piece of the file in file order as it frees up, every piece written straight at its place in
// the one output file. Handing the pieces out in order keeps the file's contiguous start growing
// while it arrives, so its digest is ready moments after the last byte. Every chunk is counted
// and the running total goes to the caller's progress channel. There is no retry here: the caller
// checks the file and decides whether to try again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"
#include "http_client.h"
#include "http_request.h"
#include "prefix_digest.h"
#include "progress_message.h"
#include "result.h"
#include "streaming_digest.h"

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
// Messages the part tasks may queue for the forwarding loop before they wait.
inline constexpr std::size_t kByteCountCapacity = 100;

// Inclusive byte offsets of one part.
struct PartRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

struct PartPlan {
  std::uint64_t parts = 0;        // connections at once
  std::uint64_t part_size = 0;    // each connection's share: the size divided by `parts`
  std::vector<PartRange> pieces;  // in file order; the first `parts` start at once
};

// A downloaded file and, when one was asked for, its digest, computed while it arrived (empty
// when the file could not be read back).
struct DownloadedFile {
  std::string path;
  std::string digest;
};

// The file a download fills, and what follows the bytes written into it (may be null).
struct OutputFile {
  int fd = -1;
  PrefixDigest* digest = nullptr;
};

// How a part request ended when it did not fail.
enum class PartStatus {
  kComplete,          // every byte of the range is in the file
  kRangeNotHonoured,  // the host answered with something other than the range; nothing written
};

// The plan for an archive of `total` bytes (total > 0): one piece up to the single-part limit,
// else pieces of at most kMaxPiece that shrink to a share of what is left near the end.
PartPlan plan_parts(std::uint64_t total);

// The last segment of the address's path as written (no percent-decoding), in lower case; empty
// when the path ends with "/". Fails when the address cannot be parsed.
Result<std::string> get_file_name(const std::string& url);

// Downloads `url` into the file `path` (its cache file, see cache_file_names), sending (name,
// bytes so far) on `progress` for every chunk; the written file, with its digest of `kind` when
// one is asked for. The file never grows past `size_limit`, the size the feed states: a host
// that announces or sends more ends the download.
Result<DownloadedFile> download_file(const std::string& name, const std::string& url,
                                     const std::filesystem::path& path, std::uint64_t size_limit,
                                     const HttpClient& client,
                                     const Sender<ProgressMessage>& progress,
                                     std::optional<DigestKind> kind = std::nullopt);

// The file task: creates (truncates) `path` and fills it with the pieces of an archive of `total`
// bytes, or with one plain request of at most `size_limit` bytes when the size is unknown (0) or
// the host ignores ranges; hashes it by `kind` while it fills. The digest, or "" without `kind`
// or when the file could not be read back.
Result<std::string> download_file_concurrent(const HttpClient& client, const std::string& url,
                                             const std::filesystem::path& path,
                                             Sender<std::uint64_t> counts, std::uint64_t total,
                                             std::uint64_t size_limit,
                                             std::optional<DigestKind> kind);

// One request on `request`'s connection into `file`: the bytes of `range` (of an archive of
// `total` bytes), or with no range the whole body of a plain request from offset 0, which may
// not pass `size_limit` bytes. The lengths of the chunks written are sent on `counts` in batches
// of 256 KiB or 50 ms, and what is left when the request ends.
Result<PartStatus> download_part(Request& request, OutputFile file,
                                 const Sender<std::uint64_t>& counts,
                                 std::optional<PartRange> range, std::uint64_t total,
                                 std::uint64_t size_limit);

}  // namespace fetchwell
