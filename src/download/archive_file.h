// One archive's file in the cache folder while it downloads: written in pieces at their places,
// which of its bytes are in place, and its journal, so that what arrived is kept across broken
// connections, failed attempts and runs. The journal is brought up to date at most once a second
// while bytes arrive, and always once the bytes it claims are flushed to the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"
#include "download/byte_ranges.h"
#include "download/download_journal.h"
#include "feed/feed_records.h"

namespace fetchwell {

class ArchiveFile {
 public:
  using Clock = std::chrono::steady_clock;

  // The file at `path` for `component`'s archive. With `kept`, the journal of an earlier run
  // that matched the feed, the bytes it names count as in place.
  ArchiveFile(std::filesystem::path path, const Component& component,
              const std::optional<DownloadJournal>& kept = std::nullopt);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& url() const { return journal_.url; }
  // The size the feed states: the file never grows past it.
  std::uint64_t size_limit() const { return journal_.size; }

  // Opens the file for a download, creating it; what is in place stays, unless the file on disk
  // is shorter than it (then nothing is). A link in its place is refused, never followed.
  Result<void> open();
  // Brings the journal up to date and closes the file.
  Result<void> close();
  // The open file's descriptor (-1 when it is closed).
  int fd() const { return fd_.get(); }
  bool is_open() const { return fd_.valid(); }

  // Writes all of `chunk` at `offset` (from any thread) and counts it in place.
  Result<void> write(std::uint64_t offset, std::string_view chunk);
  // Nothing is in place any more: the file is emptied and the journal says so.
  Result<void> start_over();

  // What is in place now.
  ByteRanges present() const;

  // The host's name for the file's content (If-Range); "" when it gave none.
  std::string validator() const;
  void set_validator(std::string validator);

  // Makes the journal claim what is in place once a second has passed since it last did.
  Result<void> save_journal_if_due();
  // Flushes what is in place to the disk, then makes the journal claim it.
  Result<void> save_journal();

 private:
  const std::filesystem::path path_;
  UniqueFd fd_;
  mutable std::mutex mutex_;
  ByteRanges present_;            // under the lock
  DownloadJournal journal_;       // under the lock: what the journal says, ranges at the last save
  bool journal_current_ = false;  // under the lock: the journal on disk says what present_ does
  Clock::time_point saved_at_{};  // the thread that saves alone
};

}  // namespace fetchwell
