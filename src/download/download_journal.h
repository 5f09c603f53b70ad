// The small record kept beside a partial archive in the cache folder, so that a download broken
// off by a crash, a reboot or a failed run goes on where it stopped: which archive the file is
// (its address, and the size and digest the feed states), what the host called it (its
// validator, sent back as If-Range), and the byte ranges already on disk. It is replaced in one
// step and claims only bytes that were flushed before it was written, so neither a kill nor a
// power cut can make it claim bytes the file does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "download/byte_ranges.h"
#include "feed/feed_records.h"

namespace fetchwell {

// The largest journal file that is read; ours are a few kilobytes, a full one a few more.
inline constexpr std::size_t kMaxJournalBytes = 4 * 1024 * 1024;
// The most ranges a journal's bytes in place are kept in; past them, the rest is fetched again.
inline constexpr std::size_t kMaxJournalRanges = 256;

struct DownloadJournal {
  std::string url;
  std::uint64_t size = 0;  // as the feed states it
  std::string digest;      // as the feed states it
  std::string validator;   // the host's strong ETag, else its Last-Modified; "" for none
  std::vector<PartRange> ranges;
};

// The journal of the archive at `archive`: the same name with ".journal" added.
std::filesystem::path journal_path(const std::filesystem::path& archive);

// The journal at `path`; nothing when there is none, it cannot be read as one or is larger than
// kMaxJournalBytes. Touching ranges are merged, and only the first kMaxJournalRanges kept; a
// validator that is neither an entity tag nor a date is dropped.
std::optional<DownloadJournal> read_journal(const std::filesystem::path& path);

// Replaces the journal at `path` in one step.
Result<void> write_journal(const std::filesystem::path& path, const DownloadJournal& journal);

// Whether the journal is of the archive `component` names now: the same address, size and digest.
bool journal_matches(const DownloadJournal& journal, const Component& component);

}  // namespace fetchwell
