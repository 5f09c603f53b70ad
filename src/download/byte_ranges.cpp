#include "download/byte_ranges.h"

#include <algorithm>
#include <iterator>

namespace fetchwell {

void ByteRanges::add(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  const std::uint64_t end = offset + length;
  auto next = extents_.upper_bound(offset);
  auto current = next;
  if (next != extents_.begin() && std::prev(next)->second >= offset) {
    current = std::prev(next);
    current->second = std::max(current->second, end);
  } else {
    current = extents_.emplace_hint(next, offset, end);
  }
  // A piece that reaches the start of the next extent joins them.
  while (next != extents_.end() && next->first <= current->second) {
    current->second = std::max(current->second, next->second);
    next = extents_.erase(next);
  }
}

std::uint64_t ByteRanges::size() const {
  std::uint64_t bytes = 0;
  for (const auto& [first, end] : extents_) bytes += end - first;
  return bytes;
}

std::uint64_t ByteRanges::prefix() const {
  if (extents_.empty() || extents_.begin()->first != 0) return 0;
  return extents_.begin()->second;
}

std::uint64_t ByteRanges::end() const {
  return extents_.empty() ? 0 : std::prev(extents_.end())->second;
}

std::vector<PartRange> ByteRanges::ranges() const {
  std::vector<PartRange> out;
  for (const auto& [first, end] : extents_) out.push_back(PartRange{first, end - 1});
  return out;
}

std::vector<PartRange> ByteRanges::missing(PartRange within) const {
  std::vector<PartRange> out;
  std::uint64_t from = within.first;
  auto next = extents_.upper_bound(within.first);
  // An extent that starts before the range may cover its start.
  if (next != extents_.begin() && std::prev(next)->second > from) from = std::prev(next)->second;
  for (; from <= within.last; ++next) {
    const std::uint64_t gap_end = next == extents_.end() ? within.last + 1 : next->first;
    if (gap_end > from) out.push_back(PartRange{from, std::min(gap_end, within.last + 1) - 1});
    if (next == extents_.end()) break;
    from = next->second;
  }
  return out;
}

}  // namespace fetchwell
