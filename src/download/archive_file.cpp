#include "download/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/system_error.h"
#include "download/own_file.h"

namespace fetchwell {

namespace {

constexpr std::chrono::seconds kJournalInterval{1};

}  // namespace

ArchiveFile::ArchiveFile(std::filesystem::path path, const Component& component,
                         const std::optional<DownloadJournal>& kept)
    : path_(std::move(path)), journal_{component.url, component.size, component.md5, "", {}} {
  if (kept) {
    journal_.validator = kept->validator;
    journal_.ranges = kept->ranges;
    for (const PartRange& range : kept->ranges)
      present_.add(range.first, range.last + 1 - range.first);
    journal_current_ = true;
  }
}

Result<void> ArchiveFile::open() {
  // A link planted in the cache folder, symbolic or hard, must not make us write where it
  // points: only a file of our own is opened, anything else goes as a name and a new file takes
  // its place. Readable too: the digest reads back what the pieces wrote.
  bool existing = false;
  auto opened = open_own_file(path_, existing);
  if (!opened) return opened.failure();
  fd_ = std::move(opened.value());
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return file_error("failed to examine", path_);
  std::unique_lock lock(mutex_);
  const bool intact = existing && static_cast<std::uint64_t>(status.st_size) >= present_.end();
  if (present_.empty() || !intact) {
    lock.unlock();
    auto emptied = start_over();
    if (!emptied) return emptied;
  }
  saved_at_ = Clock::now();
  return {};
}

Result<void> ArchiveFile::close() {
  if (!fd_.valid()) return {};
  auto saved = save_journal();
  auto closed = fd_.close();
  return saved ? closed : saved;
}

Result<void> ArchiveFile::write(std::uint64_t offset, std::string_view chunk) {
  const std::uint64_t first = offset;
  while (!chunk.empty()) {
    const ssize_t written =
        ::pwrite(fd_.get(), chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int code = errno;
      return fail("failed to write the archive: " + errno_text(code), errno_kind(code));
    }
    if (written == 0) return fail("failed to write whole buffer", FailureKind::no_space);
    chunk.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  {
    std::lock_guard lock(mutex_);
    present_.add(first, offset - first);
    journal_current_ = false;
  }
  return {};
}

Result<void> ArchiveFile::start_over() {
  {
    std::lock_guard lock(mutex_);
    present_.clear();
    journal_.ranges.clear();
    journal_.validator.clear();
    journal_current_ = false;
  }
  if (fd_.valid() && ::ftruncate(fd_.get(), 0) != 0) return file_error("failed to truncate", path_);
  return save_journal();
}

ByteRanges ArchiveFile::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

std::string ArchiveFile::validator() const {
  std::lock_guard lock(mutex_);
  return journal_.validator;
}

void ArchiveFile::set_validator(std::string validator) {
  std::lock_guard lock(mutex_);
  if (journal_.validator == validator) return;
  journal_.validator = std::move(validator);
  journal_current_ = false;
}

Result<void> ArchiveFile::save_journal_if_due() {
  if (Clock::now() - saved_at_ < kJournalInterval) return {};
  return save_journal();
}

Result<void> ArchiveFile::save_journal() {
  saved_at_ = Clock::now();
  DownloadJournal journal;
  {
    std::lock_guard lock(mutex_);
    if (journal_current_) return {};
    journal = journal_;
    journal.ranges = present_.ranges();
  }
  const auto journal_file = journal_path(path_);
  if (journal.ranges.empty()) {
    // A journal that claims nothing is none: nothing of the file is worth keeping.
    if (::unlink(journal_file.c_str()) != 0 && errno != ENOENT) {
      return file_error("failed to remove", journal_file);
    }
  } else {
    // What the journal claims must be on the disk before it says so.
    if (fd_.valid() && ::fdatasync(fd_.get()) != 0) return file_error("failed to flush", path_);
    auto written = write_journal(journal_file, journal);
    if (!written) return written;
  }
  std::lock_guard lock(mutex_);
  // Bytes written meanwhile are for the next save to claim.
  journal_current_ = journal_.validator == journal.validator && present_.ranges() == journal.ranges;
  journal_.ranges = std::move(journal.ranges);
  return {};
}

}  // namespace fetchwell
