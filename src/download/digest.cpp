/*
 * Computes a file's digest by feeding its blocks, in file order, to one StreamingDigest; the two
 * public functions differ only in the algorithm they pass. Failing to open, read or finish gives
 * an error, not a partial digest.
 */
#include "download/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/system_error.h"
#include "core/unique_fd.h"
#include "download/streaming_digest.h"

namespace fetchwell {

namespace {

Result<std::string> calc_digest(const std::filesystem::path& path, DigestKind kind) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return file_error("failed to open", path);
  }
  StreamingDigest digest(kind);
  std::array<char, kDigestBlockSize> block;
  while (true) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    // A signal interrupted the read before it got data, so the same position is read again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_error("failed to read", path);
    if (got == 0) break;
    // Only the first `got` bytes are fresh: a block may come back short.
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
  auto result = digest.finish();
  if (!result) return fail("failed to finish the digest of " + path.string());
  return result;
}

}  // namespace

Result<std::string> calc_md5(const std::filesystem::path& path, bool base64) {
  return calc_digest(path, DigestKind{DigestAlgorithm::kMd5, base64});
}

Result<std::string> calc_sha512(const std::filesystem::path& path, bool base64) {
  return calc_digest(path, DigestKind{DigestAlgorithm::kSha512, base64});
}

}  // namespace fetchwell
