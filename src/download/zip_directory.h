// What a zip archive says about itself at its end: the end-of-central-directory record (and its
// zip64 form) says where the central directory lies, and the central directory names every entry
// with its CRC-32, sizes, method and the offset of its local header. Read from bytes already in
// hand (the tail of an archive on a host) or from a file on the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace fetchwell {

struct ZipEntry {
  std::string name;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint64_t header_offset = 0;  // of its local header
  std::string extra;                // the central directory's extra fields, the zip64 one left out
};

// Where the central directory lies in the archive.
struct DirectorySpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Local header: signature, fixed fields, then the name and the extra field.
inline constexpr std::uint64_t kLocalHeaderFixed = 30;

// The span of the central directory, read from `tail`, the last bytes of an archive of
// `archive_size` bytes; an error when they hold no end record (not a zip, or too few bytes).
Result<DirectorySpan> find_directory(std::string_view tail, std::uint64_t archive_size);

// The entries of the central directory `directory` (exactly its bytes), in directory order.
Result<std::vector<ZipEntry>> read_directory(std::string_view directory);

// A zip archive on the disk: its directory's span, its entries and, per entry, the size of its
// local header (fixed part, name and extra field), which the central directory does not give.
struct ZipFile {
  std::uint64_t size = 0;
  DirectorySpan directory;
  std::vector<ZipEntry> entries;
  std::vector<std::uint64_t> header_sizes;  // per entry, same order
  // Per entry, same order: whether its local header's extra fields (the zip64 one left out) are
  // known from its directory record: none at all, or those the record shows. Info-ZIP's local
  // times carry the access time as well, which the directory leaves out.
  std::vector<bool> local_extra_known;
};

Result<ZipFile> read_zip_file(const std::filesystem::path& path);

}  // namespace fetchwell
