#include "feed/feed_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/base64.h"
#include "core/openssl_handles.h"

namespace fetchwell {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The Base64 letters of a signature file: without a byte-order mark, the white space around
// them and the line breaks between their lines. Anything else stays, for the decoder to refuse.
std::string base64_letters(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  std::string letters;
  letters.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') letters += c;
  }
  return letters;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string signature_location(const std::string& feed) { return feed + ".sig"; }

std::string signature_address(const std::string& feed_url) {
  std::string address = feed_url;
  address.insert(std::min(address.find_first_of("?#"), address.size()), ".sig");
  return address;
}

bool is_feed_key(std::string_view public_key) {
  const auto raw = decode_base64(public_key);
  return raw && raw->size() == kFeedKeyBytes;
}

Result<void> verify_feed_signature(std::string_view public_key, std::string_view feed_bytes,
                                   std::string_view signature_text, const std::string& feed_name) {
  const auto raw_key = decode_base64(public_key);
  if (!raw_key || raw_key->size() != kFeedKeyBytes) {
    return fail("the installer's feed key is malformed: expected Base64 of " +
                std::to_string(kFeedKeyBytes) + " bytes");
  }
  const auto signature = decode_base64(base64_letters(signature_text));
  if (!signature || signature->size() != kFeedSignatureBytes) {
    return fail("the signature of " + feed_name + " is malformed: expected Base64 of " +
                    std::to_string(kFeedSignatureBytes) + " bytes",
                FailureKind::untrusted);
  }
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(*raw_key), raw_key->size()));
  DigestContext context(EVP_MD_CTX_new());
  if (!key || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    ERR_clear_error();
    return fail("cannot check the signature of " + feed_name +
                ": OpenSSL could not set up Ed25519");
  }
  // Ed25519 signs the message itself, in one pass: there is no streaming form.
  if (EVP_DigestVerify(context.get(), bytes_of(*signature), signature->size(), bytes_of(feed_bytes),
                       feed_bytes.size()) != 1) {
    ERR_clear_error();  // a refusal is an answer, not an error for whoever uses OpenSSL next
    return fail("the signature of " + feed_name + " does not match the installer's key",
                FailureKind::untrusted);
  }
  return {};
}

}  // namespace fetchwell
