#include "support/plist_files.h"

#include <cstdint>

namespace fetchwell::testing {

namespace {

void append_big_endian(std::string& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A marker with its count: in the low nibble, or 0xF and an integer object after it.
void append_marker(std::string& out, unsigned type, std::size_t count) {
  if (count < 15) {
    out += static_cast<char>((type << 4) | count);
    return;
  }
  out += static_cast<char>((type << 4) | 0x0f);
  if (count < 256) {
    out += '\x10';
    append_big_endian(out, count, 1);
  } else {
    out += '\x11';
    append_big_endian(out, count, 2);
  }
}

void append_string(std::string& out, const std::string& text, bool utf16) {
  append_marker(out, utf16 ? 0x6 : 0x5, text.size());
  for (const char c : text) {
    if (utf16) out += '\0';
    out += c;
  }
}

}  // namespace

std::string xml_info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

std::string binary_plist(const std::vector<std::pair<std::string, std::string>>& entries,
                         bool utf16) {
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  // Object 0 is the dictionary, then the keys, then the values.
  offsets.push_back(out.size());
  append_marker(out, 0xd, entries.size());
  for (std::size_t i = 0; i < 2 * entries.size(); ++i) append_big_endian(out, i + 1, 1);
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    append_string(out, entry.first, utf16);
  }
  for (const auto& entry : entries) {
    offsets.push_back(out.size());
    append_string(out, entry.second, utf16);
  }
  const std::size_t table = out.size();
  const int offset_size = table < 256 ? 1 : 2;
  for (const std::size_t offset : offsets) append_big_endian(out, offset, offset_size);
  out.append(6, '\0');
  out += static_cast<char>(offset_size);
  out += '\x01';  // object references of one byte
  append_big_endian(out, offsets.size(), 8);
  append_big_endian(out, 0, 8);
  append_big_endian(out, table, 8);
  return out;
}

std::string binary_info_plist(const std::string& version) {
  return binary_plist({{"CFBundleExecutable", "Orvella"},
                       {"CFBundleShortVersionString", version},
                       {"CFBundleVersion", "3000"},
                       {"LSMinimumSystemVersion", "10.15"}});
}

}  // namespace fetchwell::testing
