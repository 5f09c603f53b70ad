#include "core/base64.h"

#include <openssl/evp.h>

namespace fetchwell {

namespace {

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Letters then at most two "=", in blocks of four.
bool has_base64_shape(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  const std::size_t letters = text.find_last_not_of('=') + 1;
  if (text.size() - letters > 2) return false;
  for (std::size_t i = 0; i < letters; ++i) {
    if (!is_base64_letter(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  // EVP_EncodeBlock writes a terminating NUL after the text.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (!has_base64_shape(text)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  // OpenSSL decodes the padding as zero bytes and counts them; they are dropped below.
  if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) < 0) {
    return std::nullopt;
  }
  out.resize(out.size() - (text.size() - (text.find_last_not_of('=') + 1)));
  // Set bits under the padding would let two texts stand for the same bytes.
  if (encode_base64(out) != text) return std::nullopt;
  return out;
}

}  // namespace fetchwell
