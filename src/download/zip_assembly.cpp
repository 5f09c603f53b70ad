#include "download/zip_assembly.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace fetchwell {

namespace {

// A data descriptor after the data is at most this long (signature, CRC-32, two 8-byte sizes).
constexpr std::uint64_t kMaxDescriptor = 24;
// Copied bytes shorter than this between two gaps are fetched with them: a request more costs a
// round trip, which on a real link carries more than this.
constexpr std::uint64_t kMinRun = 64 * 1024;

// Copies of entries, and how many entries each stands for once neighbours are joined.
struct Run {
  ByteCopy copy;
  std::size_t entries = 1;
};

// Where each entry's bytes end: at the next local header, or at the central directory.
std::vector<std::uint64_t> region_ends(const std::vector<ZipEntry>& entries,
                                       std::uint64_t directory_offset) {
  std::vector<std::uint64_t> starts;
  for (const ZipEntry& entry : entries) starts.push_back(entry.header_offset);
  std::sort(starts.begin(), starts.end());
  std::vector<std::uint64_t> ends;
  for (const ZipEntry& entry : entries) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), entry.header_offset);
    ends.push_back(next == starts.end() ? directory_offset : *next);
  }
  return ends;
}

using Content = std::tuple<std::string, std::uint32_t, std::uint64_t, std::uint64_t, std::uint16_t>;

Content content_of(const ZipEntry& entry) {
  return {entry.name, entry.crc32, entry.compressed_size, entry.uncompressed_size, entry.method};
}

bool same_header(const ZipEntry& a, const ZipEntry& b) {
  return a.flags == b.flags && a.time == b.time && a.date == b.date && a.extra == b.extra;
}

}  // namespace

AssemblyPlan plan_assembly(const ZipFile& old_zip, const std::vector<ZipEntry>& new_entries,
                           DirectorySpan new_directory, std::uint64_t new_size) {
  AssemblyPlan plan;
  plan.entries = new_entries.size();
  std::vector<Run> runs;
  const auto old_ends = region_ends(old_zip.entries, old_zip.directory.offset);
  std::map<Content, std::size_t> old_by_content;
  for (std::size_t i = 0; i < old_zip.entries.size(); ++i) {
    old_by_content.emplace(content_of(old_zip.entries[i]), i);
  }
  const auto new_ends = region_ends(new_entries, new_directory.offset);
  for (std::size_t n = 0; n < new_entries.size(); ++n) {
    const ZipEntry& entry = new_entries[n];
    const auto found = old_by_content.find(content_of(entry));
    if (found == old_by_content.end()) continue;
    const std::size_t o = found->second;
    const ZipEntry& old = old_zip.entries[o];
    const std::uint64_t old_region = old_ends[o] - old.header_offset;
    const std::uint64_t old_header = old_zip.header_sizes[o];
    if (old_header + old.compressed_size > old_region) continue;
    const std::uint64_t trailer = old_region - old_header - old.compressed_size;
    if (new_ends[n] > std::min(new_size, new_directory.offset) ||
        new_ends[n] < entry.header_offset) {
      continue;
    }
    const std::uint64_t new_region = new_ends[n] - entry.header_offset;
    // A whole entry is copied only when its directory record tells all its local header holds:
    // then the new one, whose record is the same, is the same too.
    if (new_region == old_region && same_header(old, entry) && old_zip.local_extra_known[o]) {
      runs.push_back({{old.header_offset, entry.header_offset, old_region}});
      continue;
    }
    // The data and its descriptor sit at the end of the new entry's bytes, after a header the
    // directory does not tell the size of.
    if (trailer > kMaxDescriptor ||
        new_region < kLocalHeaderFixed + entry.name.size() + trailer + entry.compressed_size) {
      continue;
    }
    const std::uint64_t data = entry.compressed_size + trailer;
    runs.push_back({{old.header_offset + old_header, new_ends[n] - data, data}});
  }
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.copy.to < b.copy.to; });
  // Entries that claim overlapping bytes are not what a zip writer makes: drop the later copy.
  // Copies that follow each other in both archives become one.
  std::vector<Run> joined;
  for (const Run& run : runs) {
    if (!joined.empty()) {
      ByteCopy& last = joined.back().copy;
      if (last.to + last.length > run.copy.to) continue;
      if (last.to + last.length == run.copy.to && last.from + last.length == run.copy.from) {
        last.length += run.copy.length;
        joined.back().entries += run.entries;
        continue;
      }
    }
    joined.push_back(run);
  }
  // A short copy with a gap on either side saves less than the request it splits the gap into.
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const ByteCopy& copy = joined[i].copy;
    const bool after_copy = i > 0 && joined[i - 1].copy.to + joined[i - 1].copy.length == copy.to;
    const bool before_copy =
        i + 1 < joined.size() && copy.to + copy.length == joined[i + 1].copy.to;
    if (copy.length < kMinRun && !after_copy && !before_copy) continue;
    if (copy.length > 0) plan.copies.push_back(copy);
    plan.reused += joined[i].entries;
  }
  return plan;
}

}  // namespace fetchwell
