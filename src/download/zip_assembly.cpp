#include "download/zip_assembly.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

namespace fetchwell {

namespace {

// A data descriptor after the data is at most this long (signature, CRC-32, two 8-byte sizes).
constexpr std::uint64_t kMaxDescriptor = 24;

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
    if (new_ends[n] > new_size || new_ends[n] < entry.header_offset) continue;
    const std::uint64_t new_region = new_ends[n] - entry.header_offset;
    if (new_region == old_region && same_header(old, entry)) {
      if (old_region > 0)
        plan.copies.push_back({old.header_offset, entry.header_offset, old_region});
      ++plan.reused;
      continue;
    }
    // The data and its descriptor sit at the end of the new entry's bytes, after a header the
    // directory does not tell the size of.
    if (trailer > kMaxDescriptor ||
        new_region < kLocalHeaderFixed + entry.name.size() + trailer + entry.compressed_size) {
      continue;
    }
    const std::uint64_t data = entry.compressed_size + trailer;
    if (data > 0) {
      plan.copies.push_back({old.header_offset + old_header, new_ends[n] - data, data});
    }
    ++plan.reused;
  }
  std::sort(plan.copies.begin(), plan.copies.end(),
            [](const ByteCopy& a, const ByteCopy& b) { return a.to < b.to; });
  // Entries that claim overlapping bytes are not what a zip writer makes: drop the later copy.
  std::vector<ByteCopy> disjoint;
  for (const ByteCopy& copy : plan.copies) {
    if (!disjoint.empty() && disjoint.back().to + disjoint.back().length > copy.to) continue;
    disjoint.push_back(copy);
  }
  plan.copies = std::move(disjoint);
  return plan;
}

}  // namespace fetchwell
