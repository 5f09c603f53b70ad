// A digest fed piece by piece (MD5 or SHA-512 through OpenSSL's EVP interface), written as
// lower-case hexadecimal or standard Base64: what file checks are made of, whether the bytes
// come from reading a file or arrive while it downloads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell {

enum class DigestAlgorithm { kMd5, kSha512 };

// An algorithm and how its result is written.
struct DigestKind {
  DigestAlgorithm algorithm = DigestAlgorithm::kMd5;
  bool base64 = false;  // standard Base64 with "=" padding; else lower-case hexadecimal

  bool operator==(const DigestKind&) const = default;
};

class StreamingDigest {
 public:
  explicit StreamingDigest(DigestKind kind);
  ~StreamingDigest();
  StreamingDigest(StreamingDigest&&) noexcept;
  StreamingDigest& operator=(StreamingDigest&&) noexcept;

  // Starts over, as if nothing had been fed yet.
  void reset();
  void update(std::string_view bytes);
  // The digest of everything fed since the start (or the last reset); ends this digest until
  // the next reset. Fails only when OpenSSL cannot provide the algorithm.
  Result<std::string> finish();

 private:
  struct Context;

  DigestKind kind_;
  std::unique_ptr<Context> context_;
  bool usable_ = false;
};

}  // namespace fetchwell
