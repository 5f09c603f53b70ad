/*
 * Wraps an OpenSSL digest context whose health is kept in `usable_`. The constructor and reset()
 * start the digest, update() feeds it, and finish() writes the result and closes it. A failure in
 * any step is held back until finish() reports it.
 */
#include "download/streaming_digest.h"

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/openssl_handles.h"

namespace fetchwell {

namespace {

const EVP_MD* algorithm_of(DigestKind kind) {
  return kind.algorithm == DigestAlgorithm::kMd5 ? EVP_md5() : EVP_sha512();
}

std::string to_hex(const unsigned char* data, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct StreamingDigest::Context {
  DigestContext evp{EVP_MD_CTX_new()};
};

StreamingDigest::StreamingDigest(DigestKind kind)
    : kind_(kind), context_(std::make_unique<Context>()) {
  reset();
}

// These are defaulted here because unique_ptr needs the complete Context to delete it.
StreamingDigest::~StreamingDigest() = default;
StreamingDigest::StreamingDigest(StreamingDigest&&) noexcept = default;
StreamingDigest& StreamingDigest::operator=(StreamingDigest&&) noexcept = default;

void StreamingDigest::reset() {
  usable_ =
      context_->evp && EVP_DigestInit_ex(context_->evp.get(), algorithm_of(kind_), nullptr) == 1;
}

void StreamingDigest::update(std::string_view bytes) {
  // Once a step has failed, later pieces are ignored until reset().
  if (usable_) usable_ = EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) == 1;
}

Result<std::string> StreamingDigest::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = usable_ && EVP_DigestFinal_ex(context_->evp.get(), digest, &length) == 1;
  // A finalised context takes no more data before it is initialised again.
  usable_ = false;
  if (!done) return fail("the digest could not be computed");
  if (kind_.base64) return encode_base64(std::string_view(reinterpret_cast<char*>(digest), length));
  return to_hex(digest, length);
}

}  // namespace fetchwell
