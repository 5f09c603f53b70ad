/*
 * Computes the MD5 or SHA-512 of a file as lower-case hex or base64 text. The public functions
 * only pick the algorithm; one shared routine reads the file block by block into an OpenSSL
 * context, so memory use does not grow with the file. Failures to open or read return an error
 * naming the path.
 */
#include "digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "unique_fd.h"

namespace fetchwell {

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string to_hex(const unsigned char* data, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first, so 0x3a becomes "3a".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string to_base64(const unsigned char* data, unsigned int length) {
  // Four characters per started group of three bytes: 16 bytes of MD5 give 4 * (18 / 3) = 24.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((length + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> calc_digest(const std::filesystem::path& path, const EVP_MD* kind,
                                bool base64) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return fail("failed to open " + path.string() + ": " + std::strerror(errno));
  }
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) {
    return fail("failed to start the digest of " + path.string());
  }
  std::array<unsigned char, kDigestBlockSize> block;
  while (true) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    // A signal arrived before any byte was read, so reading again loses nothing.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("failed to read " + path.string() + ": " + std::strerror(errno));
    // End of file; an empty file stops here at once and gets the digest of zero bytes, not an
    // error.
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
  }
  // Room for the longest digest; `length` then tells how much is filled, 16 bytes for MD5 and 64
  // for SHA-512.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    return fail("failed to finish the digest of " + path.string());
  }
  return base64 ? to_base64(digest, length) : to_hex(digest, length);
}

}  // namespace

Result<std::string> calc_md5(const std::filesystem::path& path, bool base64) {
  return calc_digest(path, EVP_md5(), base64);
}

Result<std::string> calc_sha512(const std::filesystem::path& path, bool base64) {
  return calc_digest(path, EVP_sha512(), base64);
}

}  // namespace fetchwell
