#include "feed/feed_signing.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/base64.h"
#include "core/openssl_handles.h"
#include "core/system_error.h"
#include "core/unique_fd.h"
#include "core/whole_file.h"
#include "feed/feed_signature.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// OpenSSL's reason for the latest failure, taking every queued error off the queue.
std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  std::array<char, 256> text{};
  if (code != 0) ERR_error_string_n(code, text.data(), text.size());
  ERR_clear_error();
  return code != 0 ? text.data() : "unknown reason";
}

// The private key goes straight into a file that only its owner can read, whatever the umask,
// and never over an existing key: losing the vendor's key strands every installer built with it.
Result<void> write_private_key_file(const fs::path& path, std::string_view pem) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) {
    if (errno == EEXIST)
      return fail(path.string() + " exists already; keygen never replaces a key");
    return file_error("cannot create", path);
  }
  if (::fchmod(file.get(), 0600) != 0) return file_error("cannot restrict", path);
  auto written = write_all(file.get(), pem, path);
  if (!written) return written;
  if (::fsync(file.get()) != 0) return file_error("cannot write", path);
  return {};
}

Result<std::string> raw_public_key(EVP_PKEY* key) {
  std::string raw(kFeedKeyBytes, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) !=
          1 ||
      length != kFeedKeyBytes) {
    return fail("cannot read the public key: " + openssl_reason());
  }
  return encode_base64(raw);
}

Result<Pkey> read_private_key(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return fail("not a PEM private key: " + openssl_reason());
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return fail("not an Ed25519 private key");
  return key;
}

}  // namespace

Result<std::string> generate_signing_key(const fs::path& dir) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return fail("cannot make an Ed25519 key: " + openssl_reason());
  Bio pem(BIO_new(BIO_s_mem()));
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail("cannot write the key as PEM: " + openssl_reason());
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(pem.get(), &data);
  std::error_code ec;
  if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return fail("cannot make " + dir.string() + ": " + ec.message());
  auto written = write_private_key_file(dir / kSigningKeyFile,
                                        std::string_view(data, static_cast<std::size_t>(length)));
  if (!written) return written.failure();
  return raw_public_key(key.get());
}

Result<std::string> public_key_of(std::string_view private_key_pem) {
  auto key = read_private_key(private_key_pem);
  if (!key) return key.failure();
  return raw_public_key(key->get());
}

Result<std::string> sign_feed_bytes(std::string_view private_key_pem, std::string_view feed_bytes) {
  auto key = read_private_key(private_key_pem);
  if (!key) return key.failure();
  DigestContext context(EVP_MD_CTX_new());
  std::string signature(kFeedSignatureBytes, '\0');
  std::size_t length = signature.size();
  // Ed25519 signs the message itself, in one pass, with no digest named.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(feed_bytes.data()),
                     feed_bytes.size()) != 1 ||
      length != kFeedSignatureBytes) {
    return fail("cannot sign: " + openssl_reason());
  }
  return encode_base64(signature) + "\n";
}

Result<std::string> sign_feed_file(const fs::path& key, const fs::path& feed) {
  auto pem = read_whole_file(key);
  if (!pem) return pem.failure();
  auto public_key = public_key_of(pem.value());
  if (!public_key) return fail(key.string() + ": " + public_key.error());
  auto feed_bytes = read_whole_file(feed);
  if (!feed_bytes) return feed_bytes.failure();
  auto signature = sign_feed_bytes(pem.value(), feed_bytes.value());
  if (!signature) return signature.failure();
  // Replaced as a whole, so a host that serves the folder never sees half a signature.
  auto written = replace_whole_file(signature_location(feed.string()), signature.value(), ".");
  if (!written) return written.failure();
  return public_key;
}

Result<void> verify_feed_file(std::string_view public_key, const fs::path& feed) {
  if (!is_feed_key(public_key)) {
    return fail("the public key is not Base64 of " + std::to_string(kFeedKeyBytes) + " bytes");
  }
  auto feed_bytes = read_whole_file(feed);
  if (!feed_bytes) return feed_bytes.failure();
  auto signature = read_whole_file(signature_location(feed.string()));
  if (!signature) return signature.failure();
  return verify_feed_signature(public_key, feed_bytes.value(), signature.value(), feed.string());
}

}  // namespace fetchwell
