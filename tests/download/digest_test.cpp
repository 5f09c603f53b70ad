/*
 * Checks the MD5 and SHA-512 of files against fixed answers for "abc" and against the system's
 * tools run on the same file. Each test writes its input into a temporary folder first, and passes
 * false for hex or true for base64.
 */
#include "download/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::TempDir;

// Runs a shell line and returns its standard output without the trailing newline: the system's
// own digest tools are the independent reference for ours.
std::string run(const std::string& line) {
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  // Empty output equals no digest, so a shell that cannot start fails the comparison.
  if (pipe == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A xorshift generator with a fixed start gives the same bytes on each run, without the repetition
// that could hide a swapped block. The start must not be zero, which the shifts would leave at
// zero.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return out;
}

TEST(DigestTest, KnownAnswersInBothForms) {
  TempDir dir;
  const auto file = dir.path() / "abc";
  testing::write_file(file, "abc");
  EXPECT_EQ(calc_md5(file, false).value(), "900150983cd24fb0d6963f7d28e17f72");
  // Base64 is taken over the 16 raw bytes, not over the hex text: 90 01 50 becomes kAFQ.
  EXPECT_EQ(calc_md5(file, true).value(), "kAFQmDzST7DWlj99KOF/cg==");
  EXPECT_EQ(calc_sha512(file, false).value(),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(
      calc_sha512(file, true).value(),
      "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
}

// Sizes around the 8 KiB block, where a streamed digest that drops or repeats a block differs.
TEST(DigestTest, MatchesTheSystemToolsAcrossBlockBoundaries) {
  TempDir dir;
  // 3 * 8192 + 5 is three full blocks and a 5-byte tail; 1 << 20 is 128 blocks with no tail.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kDigestBlockSize - 1, kDigestBlockSize,
                           kDigestBlockSize + 1, 3 * kDigestBlockSize + 5, std::size_t{1} << 20}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const auto file = dir.path() / ("data-" + std::to_string(size));
    testing::write_file(file, pattern(size));
    const std::string quoted = "'" + file.string() + "'";
    EXPECT_EQ(calc_md5(file, false).value(), run("md5sum " + quoted + " | cut -d' ' -f1"));
    EXPECT_EQ(calc_sha512(file, false).value(), run("sha512sum " + quoted + " | cut -d' ' -f1"));
    EXPECT_EQ(calc_md5(file, true).value(),
              run("openssl dgst -md5 -binary " + quoted + " | base64 -w0"));
    // 64 bytes make 88 base64 characters. Without -w0 the output would wrap at 76, and run()
    // strips line ends only at the end.
    EXPECT_EQ(calc_sha512(file, true).value(),
              run("openssl dgst -sha512 -binary " + quoted + " | base64 -w0"));
  }
}

TEST(DigestTest, ReportsFilesThatCannotBeRead) {
  TempDir dir;
  const auto missing = dir.path() / "missing.zip";
  // On Linux a directory can be opened, and only reading it fails.
  for (const auto& path : {missing, dir.path()}) {
    SCOPED_TRACE(path.string());
    auto md5 = calc_md5(path, false);
    ASSERT_FALSE(md5);
    EXPECT_NE(md5.error().find(path.string()), std::string::npos) << md5.error();
    EXPECT_FALSE(calc_sha512(path, true));
  }
}

}  // namespace
}  // namespace fetchwell
