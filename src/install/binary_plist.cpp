#include "install/binary_plist.h"

#include <cstdint>

namespace fetchwell {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

// A big-endian unsigned number of `width` bytes (1 to 8) at `at`; the caller checked the bounds.
std::uint64_t big_endian(std::string_view data, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  }
  return value;
}

class BinaryPlist {
 public:
  explicit BinaryPlist(std::string_view data) : data_(data) {}

  // Reads the trailer and checks that the offset table lies between the header and it.
  bool open() {
    if (!is_binary_plist(data_) || data_.size() < kMagic.size() + kTrailerBytes) return false;
    const std::size_t trailer = data_.size() - kTrailerBytes;
    offset_size_ = static_cast<unsigned char>(data_[trailer + 6]);
    ref_size_ = static_cast<unsigned char>(data_[trailer + 7]);
    const std::uint64_t count = big_endian(data_, trailer + 8, 8);
    top_ = big_endian(data_, trailer + 16, 8);
    const std::uint64_t table = big_endian(data_, trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    if (table < kMagic.size() || table > trailer || count == 0 || top_ >= count) return false;
    // Divided, not multiplied: a count from the file must not overflow the check.
    if (count > (trailer - table) / offset_size_) return false;
    objects_end_ = static_cast<std::size_t>(table);
    table_ = static_cast<std::size_t>(table);
    count_ = count;
    return true;
  }

  std::uint64_t top() const { return top_; }

  // Where object `index` starts; nothing when the index or its offset is out of bounds.
  std::optional<std::size_t> offset_of(std::uint64_t index) const {
    if (index >= count_) return std::nullopt;
    const std::uint64_t offset =
        big_endian(data_, table_ + static_cast<std::size_t>(index) * offset_size_, offset_size_);
    if (offset < kMagic.size() || offset >= objects_end_) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  // The element count of the object at `at` (its marker's low nibble, or the integer object
  // after it), and where its content starts.
  std::optional<std::pair<std::uint64_t, std::size_t>> count_at(std::size_t at) const {
    const unsigned nibble = marker(at) & 0x0f;
    if (nibble != 0x0f) return std::pair{std::uint64_t{nibble}, at + 1};
    if (at + 1 >= objects_end_ || (marker(at + 1) & 0xf0) != 0x10) return std::nullopt;
    const std::size_t width = std::size_t{1} << (marker(at + 1) & 0x0f);
    if (width > 8 || width > objects_end_ - (at + 2)) return std::nullopt;
    return std::pair{big_endian(data_, at + 2, width), at + 2 + width};
  }

  // The text of a string object (ASCII or UTF-16), or nothing for any other object.
  std::optional<std::string> string_at(std::uint64_t index) const {
    const auto at = offset_of(index);
    if (!at) return std::nullopt;
    const unsigned type = marker(*at) >> 4;
    if (type != 0x5 && type != 0x6) return std::nullopt;
    const auto counted = count_at(*at);
    if (!counted) return std::nullopt;
    const auto [length, start] = *counted;
    const std::uint64_t unit = type == 0x5 ? 1 : 2;
    if (length > (objects_end_ - start) / unit) return std::nullopt;
    std::string text;
    for (std::uint64_t i = 0; i < length; ++i) {
      if (type == 0x5) {
        text += data_[start + i];
        continue;
      }
      const std::uint64_t code = big_endian(data_, start + 2 * i, 2);
      text += code < 0x80 ? static_cast<char>(code) : '?';
    }
    return text;
  }

  // The key and value references of the dictionary at object `index`.
  struct Dictionary {
    std::uint64_t size = 0;
    std::size_t keys = 0;  // where the key references start; the values' follow them
  };

  std::optional<Dictionary> dictionary_at(std::uint64_t index) const {
    const auto at = offset_of(index);
    if (!at || (marker(*at) >> 4) != 0xd) return std::nullopt;
    const auto counted = count_at(*at);
    if (!counted) return std::nullopt;
    const auto [size, start] = *counted;
    if (size > (objects_end_ - start) / ref_size_ / 2) return std::nullopt;
    return Dictionary{size, start};
  }

  std::uint64_t reference(std::size_t at, std::uint64_t i) const {
    return big_endian(data_, at + static_cast<std::size_t>(i) * ref_size_, ref_size_);
  }
  std::size_t ref_size() const { return ref_size_; }

 private:
  unsigned marker(std::size_t at) const { return static_cast<unsigned char>(data_[at]); }

  std::string_view data_;
  std::size_t offset_size_ = 0;
  std::size_t ref_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::size_t table_ = 0;
  std::size_t objects_end_ = 0;  // objects lie between the header and the offset table
};

}  // namespace

bool is_binary_plist(std::string_view data) { return data.starts_with(kMagic); }

std::optional<std::string> binary_plist_string(std::string_view data, std::string_view key) {
  BinaryPlist plist(data);
  if (!plist.open()) return std::nullopt;
  const auto dictionary = plist.dictionary_at(plist.top());
  if (!dictionary) return std::nullopt;
  const std::size_t values = dictionary->keys + dictionary->size * plist.ref_size();
  for (std::uint64_t i = 0; i < dictionary->size; ++i) {
    if (plist.string_at(plist.reference(dictionary->keys, i)) != key) continue;
    return plist.string_at(plist.reference(values, i));
  }
  return std::nullopt;
}

}  // namespace fetchwell
