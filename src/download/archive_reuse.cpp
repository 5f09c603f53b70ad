#include "download/archive_reuse.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include "core/log.h"
#include "core/system_error.h"
#include "core/unique_fd.h"
#include "download/byte_ranges.h"
#include "download/zip_assembly.h"
#include "download/zip_directory.h"
#include "net/http_request.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// Room asked for beyond the kept archive's own directory and end records: a new release names a
// few more entries, or longer ones.
constexpr std::uint64_t kTailMargin = 64 * 1024;
constexpr std::size_t kCopyBlock = 1024 * 1024;

struct FetchedRange {
  std::string bytes;
  std::string validator;  // the host's strong ETag, else its Last-Modified; "" for none
};

std::string validator_of(const HeaderMap& headers) {
  if (auto etag = headers.find("etag"); etag != headers.end() && !etag->second.starts_with("W/")) {
    return etag->second;
  }
  if (auto modified = headers.find("last-modified"); modified != headers.end()) {
    return modified->second;
  }
  return "";
}

// The bytes `first` to `last` of the archive at `url` of `size` bytes, from a 206 that names
// exactly them.
Result<FetchedRange> fetch_range(const HttpClient& client, const std::string& url,
                                 std::uint64_t first, std::uint64_t last, std::uint64_t size,
                                 const std::string& validator) {
  Request request(client, url);
  request.set_range(first, last);
  request.set_header("If-Range", validator);
  const std::uint64_t wanted = last + 1 - first;
  FetchedRange fetched;
  auto status = request.perform([&](std::string_view chunk) {
    if (request.status() != 206 || chunk.size() > wanted - fetched.bytes.size()) return false;
    fetched.bytes.append(chunk);
    return true;
  });
  if (!status) return status.failure();
  const std::string expected =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  const auto range = request.headers().find("content-range");
  if (status.value() != 206 || range == request.headers().end() || range->second != expected ||
      fetched.bytes.size() != wanted) {
    return fail(url + " did not answer bytes " + std::to_string(first) + "-" +
                std::to_string(last) + " as asked");
  }
  fetched.validator = validator_of(request.headers());
  return fetched;
}

Result<void> write_at(int fd, std::uint64_t offset, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return file_error("failed to write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void> copy_bytes(int from_fd, int to_fd, const ByteCopy& copy, const fs::path& path) {
  std::string block(kCopyBlock, '\0');
  for (std::uint64_t done = 0; done < copy.length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBlock, copy.length - done));
    const ssize_t n = ::pread(from_fd, block.data(), want, static_cast<off_t>(copy.from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return file_error("failed to read the kept archive for", path);
    auto written = write_at(to_fd, copy.to + done,
                            std::string_view(block.data(), static_cast<std::size_t>(n)), path);
    if (!written) return written;
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The kept archive is the one the feed names: it moves into place whole.
std::optional<DownloadJournal> take_whole(const Component& component, const KeptArchive& kept,
                                          const fs::path& cache_file) {
  const auto logger = log::get(log::kMain);
  auto zip = read_zip_file(kept.file);
  if (::rename(kept.file.c_str(), cache_file.c_str()) != 0) {
    logger->warn("{}", log::escaped(file_error("failed to move", kept.file).text));
    return std::nullopt;
  }
  drop_kept(kept);
  const DownloadJournal journal{
      component.url, component.size, component.md5, "", {PartRange{0, component.size - 1}}};
  if (auto written = write_journal(journal_path(cache_file), journal); !written) {
    logger->warn("{}", log::escaped(written.error()));
    return std::nullopt;
  }
  const std::size_t n = zip ? zip->entries.size() : 0;
  if (zip) {
    logger->info("updating {} from the kept {}: {} of {} entries reused, 0 to fetch",
                 log::escaped(component.url), log::escaped(kept.version), n, n);
  } else {
    logger->info("updating {} from the kept {}: the whole archive reused, 0 to fetch",
                 log::escaped(component.url), log::escaped(kept.version));
  }
  return journal;
}

// The tail of the new archive that holds its central directory: one request sized after the
// kept archive's, and a second one only when the new directory is larger than that.
struct Directory {
  std::string bytes;  // from `at` to the archive's end
  std::uint64_t at = 0;
  DirectorySpan span;
  std::vector<ZipEntry> entries;
  std::string validator;
};

Result<Directory> fetch_directory(const Component& component, const ZipFile& kept,
                                  const HttpClient& client) {
  const std::uint64_t size = component.size;
  const std::uint64_t kept_tail = kept.size - kept.directory.offset;
  const std::uint64_t asked = std::min(size, kept_tail + kept_tail / 4 + kTailMargin);
  auto tail = fetch_range(client, component.url, size - asked, size - 1, size, "");
  if (!tail) return tail.failure();
  Directory directory{std::move(tail->bytes), size - asked, {}, {}, tail->validator};
  auto span = find_directory(directory.bytes, size);
  if (!span) return span.failure();
  directory.span = span.value();
  if (directory.span.offset < directory.at) {
    auto front = fetch_range(client, component.url, directory.span.offset, directory.at - 1, size,
                             directory.validator);
    if (!front) return front.failure();
    directory.bytes = front->bytes + directory.bytes;
    directory.at = directory.span.offset;
  }
  auto entries =
      read_directory(std::string_view(directory.bytes)
                         .substr(static_cast<std::size_t>(directory.span.offset - directory.at),
                                 static_cast<std::size_t>(directory.span.size)));
  if (!entries) return entries.failure();
  directory.entries = std::move(entries.value());
  return directory;
}

// Writes the fetched tail and the copies into a fresh cache file; the bytes now in place.
Result<ByteRanges> assemble(const fs::path& cache_file, const KeptArchive& kept,
                            const Directory& directory, const AssemblyPlan& plan) {
  const UniqueFd from(::open(kept.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!from.valid()) return file_error("failed to open", kept.file);
  const UniqueFd to(
      ::open(cache_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!to.valid()) return file_error("failed to create", cache_file);
  ByteRanges present;
  for (const ByteCopy& copy : plan.copies) {
    auto copied = copy_bytes(from.get(), to.get(), copy, cache_file);
    if (!copied) return copied.failure();
    present.add(copy.to, copy.length);
  }
  auto written = write_at(to.get(), directory.at, directory.bytes, cache_file);
  if (!written) return written.failure();
  present.add(directory.at, directory.bytes.size());
  // The journal claims only bytes on the disk.
  if (::fdatasync(to.get()) != 0) return file_error("failed to flush", cache_file);
  return present;
}

}  // namespace

std::optional<DownloadJournal> reuse_kept_archive(const Component& component,
                                                  const KeptArchive& kept,
                                                  const fs::path& cache_file,
                                                  const HttpClient& client) {
  if (component.size == 0) return std::nullopt;
  if (is_same_archive(kept, component)) return take_whole(component, kept, cache_file);
  const auto logger = log::get(log::kMain);
  auto old_zip = read_zip_file(kept.file);
  if (!old_zip) return std::nullopt;  // only zips are assembled
  auto directory = fetch_directory(component, old_zip.value(), client);
  if (!directory) {
    logger->info("not updating {} from the kept {}: {}", log::escaped(component.url),
                 log::escaped(kept.version), log::escaped(directory.error()));
    return std::nullopt;
  }
  const AssemblyPlan plan =
      plan_assembly(old_zip.value(), directory->entries, directory->span, component.size);
  auto present = assemble(cache_file, kept, directory.value(), plan);
  if (present) {
    const DownloadJournal journal{component.url, component.size, component.md5,
                                  directory->validator, present->ranges()};
    auto saved = write_journal(journal_path(cache_file), journal);
    if (saved) {
      logger->info("updating {} from the kept {}: {} of {} entries reused, {} to fetch",
                   log::escaped(component.url), log::escaped(kept.version), plan.reused,
                   plan.entries, component.size - present->size());
      return journal;
    }
    present = saved.failure();
  }
  logger->warn("not updating {} from the kept {}: {}", log::escaped(component.url),
               log::escaped(kept.version), log::escaped(present.error()));
  remove_quietly(cache_file);
  remove_quietly(journal_path(cache_file));
  return std::nullopt;
}

}  // namespace fetchwell
