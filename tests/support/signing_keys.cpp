/*
 * Wraps the program's own key generation and feed signing for tests, turning their error results
 * into exceptions.
 */
#include "support/signing_keys.h"

#include <stdexcept>

#include "feed/feed_signing.h"
#include "support/test_support.h"

namespace fetchwell::testing {

SigningKey make_signing_key() {
  TempDir dir;
  auto public_key = generate_signing_key(dir.path());
  if (!public_key) throw std::runtime_error(public_key.error());
  // The private key is read back while `dir` still exists; its folder is removed once the returned
  // value is built.
  return {read_file(dir.path() / kSigningKeyFile), public_key.value()};
}

std::string signature_file(const SigningKey& key, std::string_view feed) {
  auto signature = sign_feed_bytes(key.private_pem, feed);
  if (!signature) throw std::runtime_error(signature.error());
  return signature.value();
}

}  // namespace fetchwell::testing
