#include "download/prefix_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "download/digest.h"
#include "support/release_host.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::archive_bytes;
using testing::TempDir;

// Not a multiple of the read-back block, and large enough to take many of them.
constexpr std::size_t kSize = 3 * 1024 * 1024 + 12345;

struct Piece {
  std::size_t first;
  std::size_t length;
};

// The file as a download fills it: `pieces` of `data` written at their offsets, each announced
// once it is in the file.
void write_pieces(int fd, PrefixDigest& digest, const std::string& data,
                  const std::vector<Piece>& pieces) {
  for (const auto& piece : pieces) {
    ASSERT_EQ(
        ::pwrite(fd, data.data() + piece.first, piece.length, static_cast<off_t>(piece.first)),
        static_cast<ssize_t>(piece.length));
    digest.written(piece.first, piece.length);
  }
}

// [first, first + length) in pieces of `step` bytes, in order.
std::vector<Piece> pieces_of(std::size_t first, std::size_t length, std::size_t step) {
  std::vector<Piece> out;
  for (std::size_t at = first; at < first + length; at += step) {
    out.push_back(Piece{at, std::min(step, first + length - at)});
  }
  return out;
}

// Four parts of the file, each written in order by a thread of its own, all at once.
void write_parts_at_once(int fd, PrefixDigest& digest, const std::string& data) {
  const std::size_t part = (data.size() + 3) / 4;
  std::vector<std::jthread> writers;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t first = i * part;
    const std::size_t length = std::min(part, data.size() - first);
    // Odd steps, different per part, so the parts' pieces interleave unevenly.
    writers.emplace_back([&, first, length, i] {
      write_pieces(fd, digest, data, pieces_of(first, length, 16'381 + 7'000 * i));
    });
  }
}

std::string digest_of_file(const fs::path& path, DigestKind kind) {
  auto digest = kind.algorithm == DigestAlgorithm::kMd5 ? calc_md5(path, kind.base64)
                                                        : calc_sha512(path, kind.base64);
  return digest ? digest.value() : "unreadable: " + digest.error();
}

// Whatever order the pieces land in, the digest is the one of the file as it ends up.
TEST(PrefixDigestTest, EqualsTheDigestOfTheFinishedFile) {
  const std::string first = archive_bytes(kSize, 1);
  const std::string second = archive_bytes(kSize, 2);
  struct Case {
    std::string label;
    std::function<void(int fd, PrefixDigest&)> fill;
  };
  const std::vector<Case> cases = {
      {"nothing written", [](int, PrefixDigest&) {}},
      {"one writer from the start",
       [&](int fd, PrefixDigest& digest) {
         write_pieces(fd, digest, first, pieces_of(0, kSize, 16'384));
       }},
      {"four parts at once",
       [&](int fd, PrefixDigest& digest) { write_parts_at_once(fd, digest, first); }},
      {"the later parts before the first",
       [&](int fd, PrefixDigest& digest) {
         const std::size_t half = kSize / 2;
         write_pieces(fd, digest, first, pieces_of(half, kSize - half, 100'000));
         write_pieces(fd, digest, first, pieces_of(0, half, 100'000));
       }},
      // As when a host ignores ranges: what the parts wrote goes, and one request starts over.
      {"a restart after the parts had begun",
       [&](int fd, PrefixDigest& digest) {
         write_pieces(fd, digest, first, pieces_of(0, kSize / 2, 65'536));
         write_pieces(fd, digest, first, pieces_of(kSize * 3 / 4, kSize / 8, 65'536));
         // Time to hash some of the first bytes, which the restart must then forget.
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         digest.restart();
         ASSERT_EQ(::ftruncate(fd, 0), 0);
         write_pieces(fd, digest, second, pieces_of(0, kSize, 65'536));
       }},
  };
  const std::vector<DigestKind> kinds = {{DigestAlgorithm::kMd5, false},
                                         {DigestAlgorithm::kSha512, true}};
  for (const auto& c : cases) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(c.label + (kind.base64 ? ", SHA-512" : ", MD5"));
      TempDir dir;
      const fs::path path = dir.path() / "app.zip";
      UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd.valid());
      PrefixDigest digest(fd.get(), kind);
      c.fill(fd.get(), digest);
      auto result = digest.finish();
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result.value(), digest_of_file(path, kind));
    }
  }
}

// A file that cannot be read back gives no digest rather than a wrong one.
TEST(PrefixDigestTest, AFileThatCannotBeReadBackGivesNoDigest) {
  TempDir dir;
  const fs::path path = dir.path() / "app.zip";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  const std::string data = archive_bytes(kSize);
  PrefixDigest digest(fd.get(), DigestKind{DigestAlgorithm::kSha512, true});
  write_pieces(fd.get(), digest, data, pieces_of(0, kSize, 1 << 20));
  auto result = digest.finish();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Bad file descriptor"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace fetchwell
