// Which bytes of a file are in place, as the downloads that fill it in pieces, and the digest
// that follows them, keep track of it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace fetchwell {

// Inclusive byte offsets of one piece of a file.
struct PartRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const PartRange&) const = default;
};

// Disjoint extents of a file, kept merged: pieces that touch or overlap become one.
class ByteRanges {
 public:
  // `length` bytes at `offset` are in place (nothing for a length of 0).
  void add(std::uint64_t offset, std::uint64_t length);
  void clear() { extents_.clear(); }
  bool empty() const { return extents_.empty(); }

  // The number of bytes in place.
  std::uint64_t size() const;
  // Where the contiguous bytes from offset 0 end (0 when offset 0 is missing).
  std::uint64_t prefix() const;
  // Where the last extent ends (0 when there is none).
  std::uint64_t end() const;
  // The extents, in file order.
  std::vector<PartRange> ranges() const;
  // The parts of `within` that are not in place, in file order.
  std::vector<PartRange> missing(PartRange within) const;

  bool operator==(const ByteRanges&) const = default;

 private:
  std::map<std::uint64_t, std::uint64_t> extents_;  // first offset → end (exclusive)
};

}  // namespace fetchwell
