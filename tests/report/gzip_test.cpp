/*
 * Checks that compress_file_to_bytes turns a whole file into one gzip stream that gunzip restores
 * exactly, and that a path it cannot open or read gives an error with the path and the system's
 * reason.
 */
#include "report/gzip.h"

#include <gtest/gtest.h>

#include <string>

#include "support/gunzip.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::gunzip;
using testing::TempDir;
using testing::write_file;

TEST(GzipTest, CompressesToOneBareGzipStream) {
  TempDir dir;
  for (const std::size_t size : {0u, 1u, 100000u, 300000u}) {
    const auto path = dir.path() / "log";
    const std::string content = testing::compressible_bytes(size);
    write_file(path, content);

    auto compressed = compress_file_to_bytes(path);

    ASSERT_TRUE(compressed) << compressed.error();
    const std::string& bytes = compressed.value();
    // A gzip stream has at least a 10-byte header and an 8-byte trailer, even for the empty file.
    // Stopping here keeps the header checks below inside the string.
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes.substr(0, 3), "\x1f\x8b\x08");  // gzip, deflate
    EXPECT_EQ(bytes[3], 0) << "no name, comment or extra field";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "modification time 0";
    EXPECT_EQ(gunzip(bytes), content);
  }
  const auto missing = dir.path() / "missing";
  EXPECT_EQ(compress_file_to_bytes(missing).error(),
            "failed to open " + missing.string() + ": No such file or directory");
  EXPECT_EQ(compress_file_to_bytes(dir.path()).error(),
            "failed to read " + dir.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace fetchwell
