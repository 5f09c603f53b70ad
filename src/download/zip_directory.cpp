/*
 * Reads a zip archive's central directory and measures the local headers it points to.
 * find_directory() locates the directory from the archive's last bytes, read_directory() parses
 * its bytes into entries, and both work on memory alone. read_zip_file() runs them in that order
 * on a file, then visits each local header, because its length can differ from what the directory
 * says. The first malformed structure or failed read ends the work with an error.
 */
#include "download/zip_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/system_error.h"
#include "core/unique_fd.h"

namespace fetchwell {

namespace {

// Signatures are written as le() returns them: 0x06054b50 lies in the file as the bytes 50 4b 05
// 06.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts only; comments, names and extra fields come after them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kEntryFixed = 46;
constexpr std::uint16_t kZip64Extra = 0x0001;
// An end record's comment is at most this long, so the record lies within the archive's last
// kEndSize + kMaxComment bytes.
constexpr std::size_t kMaxComment = 0xFFFF;
// A central directory larger than this (some half a million entries) is not read: its bytes would
// be held in memory whole.
constexpr std::uint64_t kMaxDirectory = 64 * 1024 * 1024;

// Reads `width` bytes, lowest first, by starting at the highest: 2c 01 gives 0x01 * 256 + 0x2c =
// 300. There is no bounds check, so callers make sure that the bytes exist.
std::uint64_t le(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

Error not_zip(const std::string& why) { return fail("not a zip archive: " + why); }

// The zip64 extra field's values replace the central fields that hold all ones, in this order.
Result<void> apply_zip64(std::string_view field, ZipEntry& entry, bool uncompressed,
                         bool compressed, bool offset) {
  std::size_t at = 0;
  // Values are packed without gaps for absent ones: if only the offset held all ones, it is the
  // field's first eight bytes; if the uncompressed size did too, the offset is the second eight.
  const auto take = [&](std::uint64_t& into) -> bool {
    if (at + 8 > field.size()) return false;
    into = le(field, at, 8);
    at += 8;
    return true;
  };
  // The operands run left to right, which keeps the reads in the field's order.
  if ((uncompressed && !take(entry.uncompressed_size)) ||
      (compressed && !take(entry.compressed_size)) || (offset && !take(entry.header_offset))) {
    return not_zip("a zip64 field is too short for " + entry.name);
  }
  return {};
}

// The extra fields without the zip64 one, which changes with the entry's place alone.
std::string without_zip64(std::string_view extra, std::string_view& zip64) {
  std::string kept;
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto id = static_cast<std::uint16_t>(le(extra, at, 2));
    const std::size_t length = le(extra, at + 2, 2);
    // A length that runs past the extra bytes is clamped to their end. The four-byte head is
    // always stepped over, so the loop moves on even for a length of zero.
    const std::size_t end = std::min(extra.size(), at + 4 + length);
    if (id == kZip64Extra) {
      zip64 = extra.substr(at + 4, end - at - 4);
    } else {
      kept.append(extra.substr(at, end - at));
    }
    at = end;
  }
  // Fewer than four bytes are left, too short for a field head; they are kept so that comparing
  // two extras still sees them.
  if (at < extra.size()) kept.append(extra.substr(at));
  return kept;
}

Result<void> read_exact(int fd, std::uint64_t offset, std::size_t length, std::string& out,
                        const std::filesystem::path& path) {
  out.resize(length);
  std::size_t got = 0;
  while (got < length) {
    // pread() may return fewer bytes than asked for, hence the loop; it leaves the file position
    // alone.
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_error("failed to read", path);
    // End of file before `length` bytes, for example when the file shrank after it was measured.
    if (n == 0) return not_zip(path.string() + " ends early");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<DirectorySpan> find_directory(std::string_view tail, std::uint64_t archive_size) {
  // `tail` must be the archive's very last bytes, since positions in it are turned into archive
  // offsets through `tail_at`.
  if (tail.size() < kEndSize || tail.size() > archive_size) return not_zip("no end record");
  const std::uint64_t tail_at = archive_size - tail.size();
  // The last end record whose comment runs exactly to the end of the archive.
  const std::size_t lowest =
      tail.size() > kEndSize + kMaxComment ? tail.size() - kEndSize - kMaxComment : 0;
  // The decrement happens in the test, so the body starts at size - 22 and still reaches `lowest`.
  // A 22-byte tail starts with `at` at 1 and runs once, with 0.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > lowest;) {
    if (le(tail, at, 4) != kEndSignature) continue;
    // Rejects a signature that merely occurs in data or in a comment, unless its length field
    // happens to fit as well.
    if (at + kEndSize + le(tail, at + 20, 2) != tail.size()) continue;
    DirectorySpan span{le(tail, at + 16, 4), le(tail, at + 12, 4)};
    const bool zip64 =
        span.offset == 0xFFFFFFFF || span.size == 0xFFFFFFFF || le(tail, at + 10, 2) == 0xFFFF;
    if (zip64) {
      if (at < kLocatorSize || le(tail, at - kLocatorSize, 4) != kZip64LocatorSignature) {
        return not_zip("no zip64 locator");
      }
      const std::uint64_t record = le(tail, at - kLocatorSize + 8, 8);
      if (record < tail_at || record - tail_at + kZip64EndSize > tail.size()) {
        return not_zip("the zip64 end record is out of reach");
      }
      const std::size_t r = static_cast<std::size_t>(record - tail_at);
      if (le(tail, r, 4) != kZip64EndSignature) return not_zip("no zip64 end record");
      span = DirectorySpan{le(tail, r + 48, 8), le(tail, r + 40, 8)};
    }
    // The offset is tested first so that the subtraction cannot wrap; adding offset and size
    // instead could overflow with zip64 values.
    if (span.offset > archive_size || span.size > archive_size - span.offset) {
      return not_zip("the central directory lies outside the archive");
    }
    if (span.size > kMaxDirectory) return not_zip("the central directory is too large");
    return span;
  }
  return not_zip("no end record");
}

Result<std::vector<ZipEntry>> read_directory(std::string_view directory) {
  std::vector<ZipEntry> entries;
  std::size_t at = 0;
  while (at + kEntryFixed <= directory.size() && le(directory, at, 4) == kEntrySignature) {
    const std::size_t name_size = le(directory, at + 28, 2);
    const std::size_t extra_size = le(directory, at + 30, 2);
    const std::size_t comment_size = le(directory, at + 32, 2);
    // A nine-letter name without extra or comment makes an entry of 46 + 9 = 55 bytes.
    const std::size_t end = at + kEntryFixed + name_size + extra_size + comment_size;
    if (end > directory.size()) return not_zip("an entry runs past the central directory");
    ZipEntry entry;
    entry.flags = static_cast<std::uint16_t>(le(directory, at + 8, 2));
    entry.method = static_cast<std::uint16_t>(le(directory, at + 10, 2));
    entry.time = static_cast<std::uint16_t>(le(directory, at + 12, 2));
    entry.date = static_cast<std::uint16_t>(le(directory, at + 14, 2));
    entry.crc32 = static_cast<std::uint32_t>(le(directory, at + 16, 4));
    entry.compressed_size = le(directory, at + 20, 4);
    entry.uncompressed_size = le(directory, at + 24, 4);
    entry.header_offset = le(directory, at + 42, 4);
    entry.name = std::string(directory.substr(at + kEntryFixed, name_size));
    std::string_view zip64;
    // `zip64` is a view into `directory`, and stays empty when the entry has no such field; an
    // all-ones value then makes apply_zip64() fail.
    entry.extra = without_zip64(directory.substr(at + kEntryFixed + name_size, extra_size), zip64);
    auto widened =
        apply_zip64(zip64, entry, entry.uncompressed_size == 0xFFFFFFFF,
                    entry.compressed_size == 0xFFFFFFFF, entry.header_offset == 0xFFFFFFFF);
    if (!widened) return widened.failure();
    entries.push_back(std::move(entry));
    at = end;
  }
  // The loop also stops at a foreign signature or a cut-off entry; any bytes left over make the
  // directory invalid.
  if (at != directory.size()) return not_zip("the central directory holds something else");
  return entries;
}

Result<ZipFile> read_zip_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return file_error("failed to open", path);
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return file_error("failed to examine", path);
  ZipFile zip;
  zip.size = static_cast<std::uint64_t>(end);
  // Room for the longest comment plus the zip64 records in front of the end record: 22 + 65535 +
  // 20 + 56 = 65633 bytes. A smaller file is read whole.
  const std::size_t tail_size = static_cast<std::size_t>(
      std::min<std::uint64_t>(zip.size, kEndSize + kMaxComment + kLocatorSize + kZip64EndSize));
  std::string tail;
  if (auto read = read_exact(fd.get(), zip.size - tail_size, tail_size, tail, path); !read) {
    return read.failure();
  }
  auto span = find_directory(tail, zip.size);
  if (!span) return span.failure();
  zip.directory = span.value();
  std::string directory;
  // find_directory() has already bounded the size, so this allocation stays within kMaxDirectory.
  auto read = read_exact(fd.get(), zip.directory.offset,
                         static_cast<std::size_t>(zip.directory.size), directory, path);
  if (!read) return read.failure();
  auto entries = read_directory(directory);
  if (!entries) return entries.failure();
  zip.entries = std::move(entries.value());
  std::string header;
  // Adds one element to `header_sizes` and one to `local_extra_known` per entry; plan_assembly()
  // indexes both by the entry's position.
  for (const ZipEntry& entry : zip.entries) {
    // The first test keeps the subtraction from wrapping; the fixed header has to fit before the
    // central directory.
    if (entry.header_offset > zip.directory.offset ||
        zip.directory.offset - entry.header_offset < kLocalHeaderFixed) {
      return not_zip("a local header lies outside the archive");
    }
    auto got = read_exact(fd.get(), entry.header_offset, kLocalHeaderFixed, header, path);
    if (!got) return got.failure();
    if (le(header, 0, 4) != kLocalSignature) return not_zip("no local header for " + entry.name);
    const std::size_t name_size = le(header, 26, 2);
    const std::size_t extra_size = le(header, 28, 2);
    zip.header_sizes.push_back(kLocalHeaderFixed + name_size + extra_size);
    // Starts as unknown, so that the `continue` below leaves the lists equally long and
    // plan_assembly() does not copy this entry whole.
    zip.local_extra_known.push_back(false);
    const std::uint64_t extra_at = entry.header_offset + kLocalHeaderFixed + name_size;
    if (extra_at + extra_size > zip.directory.offset) continue;
    std::string extra;
    if (auto got_extra = read_exact(fd.get(), extra_at, extra_size, extra, path); !got_extra) {
      return got_extra.failure();
    }
    std::string_view zip64;
    const std::string local = without_zip64(extra, zip64);
    // True when the local header has no extra data beyond zip64, or exactly what the directory
    // records; in both cases the directory tells all of it.
    zip.local_extra_known.back() = local.empty() || local == entry.extra;
  }
  return zip;
}

}  // namespace fetchwell
