#include "report/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "core/whole_file.h"

namespace fetchwell {

Result<std::string> compress_file_to_bytes(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (!read) return read.failure();
  const std::string& input = read.value();

  z_stream stream{};
  // 15 window bits + 16: a gzip wrapper with zlib's default header (no name, time 0).
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("failed to start gzip compression");
  }
  std::string output;
  std::array<char, 65536> buffer;
  std::size_t offset = 0;
  int flush = Z_NO_FLUSH;
  int rc = Z_OK;
  do {
    // zlib counts in 32 bits, so the input goes in slices.
    const std::size_t slice = std::min<std::size_t>(input.size() - offset, 1u << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + offset));
    stream.avail_in = static_cast<uInt>(slice);
    offset += slice;
    flush = offset == input.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&stream, flush);
      output.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return fail("gzip compression failed");
  return output;
}

}  // namespace fetchwell
