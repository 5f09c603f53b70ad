// Ed25519 key pairs made for one test, as a vendor makes them, and the signature files they give.
#pragma once

#include <string>
#include <string_view>

namespace fetchwell::testing {

struct SigningKey {
  std::string private_pem;
  std::string public_key;  // Base64 of the raw 32 bytes, the build setting's form
};

// A fresh key pair; throws when OpenSSL cannot make one.
SigningKey make_signing_key();

// The text of the signature file that `key` gives `feed`.
std::string signature_file(const SigningKey& key, std::string_view feed);

}  // namespace fetchwell::testing
