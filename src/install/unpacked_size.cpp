/*
 * Works out the disk room an archive's entries will need without unpacking them. A zip is answered
 * by reading its central directory straight from the file; whenever that reader gives nothing, 7z
 * is started and its listing parsed instead. Both ways charge one block per entry plus its
 * contents rounded up to whole blocks, so their totals follow the same rule.
 */
#include "install/unpacked_size.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "install/extract.h"
#include "platform/process.h"

namespace fetchwell {

namespace {

std::uint64_t whole_blocks(std::uint64_t bytes) {
  // Adding one less than a block before dividing rounds up: 1 gives 4096, 4096 stays 4096, 4097
  // gives 8192, and 0 stays 0.
  return (bytes + kRoomBlock - 1) / kRoomBlock * kRoomBlock;
}

std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// A zip's own record of its entries, its central directory at its end: read without starting a
// process, which counts when a release has thousands of archives. Nothing for an archive that is
// no zip, or one whose directory needs the 64-bit records.
std::optional<std::uint64_t> zip_unpacked_size(const std::filesystem::path& archive) {
  std::ifstream file(archive, std::ios::binary);
  if (!file) return std::nullopt;
  unsigned char head[4] = {};
  if (!file.read(reinterpret_cast<char*>(head), 4) || little_endian(head, 4) != 0x04034b50) {
    return std::nullopt;
  }
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(file.tellg());
  // The end record: 22 bytes and a comment of up to 65535.
  const std::uint64_t tail = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> end(tail);
  file.seekg(static_cast<std::streamoff>(size - tail));
  if (!file.read(reinterpret_cast<char*>(end.data()), static_cast<std::streamsize>(tail))) {
    return std::nullopt;
  }
  std::optional<std::size_t> record;
  // Searches backwards from the last place a 22-byte record fits, so the match nearest the end
  // wins. The condition decrements before the body runs: with a tail of 22, `at` starts at 1 and
  // the body sees 0. A shorter tail skips the loop.
  for (std::size_t at = tail >= 22 ? tail - 22 + 1 : 0; at-- > 0;) {
    if (little_endian(&end[at], 4) == 0x06054b50) {
      record = at;
      break;
    }
  }
  if (!record) return std::nullopt;
  const std::uint32_t entries = little_endian(&end[*record + 10], 2);
  const std::uint32_t directory_size = little_endian(&end[*record + 12], 4);
  const std::uint32_t directory_at = little_endian(&end[*record + 16], 4);
  // All ones means the real value is in the 64-bit records. The sum is taken in 64 bits so it
  // cannot wrap past the check, which also keeps the allocation below within the file's size.
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_at == 0xFFFFFFFF ||
      std::uint64_t{directory_at} + directory_size > size) {
    return std::nullopt;
  }
  std::vector<unsigned char> directory(directory_size);
  file.seekg(directory_at);
  if (!file.read(reinterpret_cast<char*>(directory.data()), directory_size)) return std::nullopt;
  std::uint64_t total = 0;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    if (at + 46 > directory.size() || little_endian(&directory[at], 4) != 0x02014b50) {
      return std::nullopt;
    }
    const std::uint32_t unpacked = little_endian(&directory[at + 24], 4);
    if (unpacked == 0xFFFFFFFF) return std::nullopt;
    total += kRoomBlock + whole_blocks(unpacked);
    // A header is 46 fixed bytes followed by a name, an extra field and a comment, whose lengths
    // are stored at 28, 30 and 32.
    at += 46 + little_endian(&directory[at + 28], 2) + little_endian(&directory[at + 30], 2) +
          little_endian(&directory[at + 32], 2);
  }
  return total;
}

}  // namespace

std::uint64_t unpacked_size_of_listing(std::string_view listing) {
  // The entries follow the line of dashes; before it the archive describes itself.
  const auto entries = listing.find("\n----------");
  if (entries == std::string_view::npos) return 0;
  std::uint64_t total = 0;
  std::size_t at = entries + 1;
  while (at < listing.size()) {
    const auto end = listing.find('\n', at);
    std::string_view line = listing.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? listing.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Path = ")) total += kRoomBlock;
    if (!line.starts_with("Size = ")) continue;
    std::uint64_t size = 0;
    const auto digits = line.substr(7);
    // An empty or unreadable size fails to parse and adds nothing, leaving the entry its Path
    // block. A file of 5000 bytes adds 4096 and then 8192.
    const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error == std::errc()) total += whole_blocks(size);
  }
  return total;
}

Result<std::uint64_t> unpacked_size(const std::optional<std::filesystem::path>& seven_zip,
                                    const std::filesystem::path& archive) {
  if (const auto zip = zip_unpacked_size(archive)) return *zip;
  auto listed = run_7z(seven_zip, {"l", "-slt", "-ba", archive.string()}, log::kUtil);
  if (!listed) return listed.failure();
  if (listed->exit_code != 0) {
    return fail(
        "cannot list " + archive.string() + ": exit code " + exit_code_text(listed->exit_code),
        FailureKind::bad_archive);
  }
  // With -ba the listing begins at the entries, so the dashes the parser looks for are put in
  // front; without them it would return 0.
  return unpacked_size_of_listing("\n----------\n" + listed->out);
}

}  // namespace fetchwell
