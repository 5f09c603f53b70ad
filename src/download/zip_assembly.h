// Which bytes of a new zip archive an old one already holds. Each entry of the new archive's
// central directory is matched with the old archive's entry of the same name, CRC-32, sizes and
// method. A match whose local header must be the same as well (same flags, times, extra fields
// and the same room between its header and the next entry) is copied whole, header and data;
// one whose header may differ (an archive made again with new file times) gives its data only,
// and its header is fetched. Copies shorter than 64 KiB between two gaps are left out: fetching
// them with the gaps costs less than the requests they would add. The feed's digest of the
// assembled file decides whether the plan was right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "download/zip_directory.h"

namespace fetchwell {

// `length` bytes at `from` in the old archive belong at `to` in the new one.
struct ByteCopy {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t length = 0;
};

struct AssemblyPlan {
  std::vector<ByteCopy> copies;  // in the new archive's order, never overlapping
  std::size_t reused = 0;        // new entries whose data comes from the old archive
  std::size_t entries = 0;       // entries of the new archive
};

// The copies from `old_zip` that make up parts of a new archive of `new_size` bytes whose central
// directory lies at `new_directory` and lists `new_entries`.
AssemblyPlan plan_assembly(const ZipFile& old_zip, const std::vector<ZipEntry>& new_entries,
                           DirectorySpan new_directory, std::uint64_t new_size);

}  // namespace fetchwell
