/*
 * Inflates gzip data with zlib for tests, and generates repeatable sample text to compress.
 */
#include "support/gunzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

namespace fetchwell::testing {

std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  // 15 asks for the largest window; adding 16 accepts a gzip wrapper and no other.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[4096];
  int rc = Z_OK;
  // Input that stops early yields Z_BUF_ERROR, which ends the loop and fails the check below.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&stream);
  return out;
}

std::string compressible_bytes(std::size_t size) {
  std::string bytes;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    // Every seventh byte takes the generator's top eight bits.
    bytes += static_cast<char>(i % 7 == 0 ? state >> 24 : 'a' + i % 26);
  }
  return bytes;
}

}  // namespace fetchwell::testing
