#include "net/trust_store.h"

#include <cstdlib>

namespace fetchwell {

namespace {

// A variable naming a store, if it is set and not empty.
const char* store_named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

void use_system_trust_store(CURL* handle) {
#if defined(__APPLE__)
  // The Keychain's roots and trust settings: libcurl's native store (Secure Transport always
  // verifies so; an OpenSSL build does with Apple's SecTrust support).
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(handle, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
  // libcurl reads neither variable of its own: its built-in paths would win over them.
  if (const char* file = store_named("SSL_CERT_FILE")) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, file);
    curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, file);
  }
  if (const char* dir = store_named("SSL_CERT_DIR")) {
    curl_easy_setopt(handle, CURLOPT_CAPATH, dir);
    curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, dir);
  }
#endif
}

}  // namespace fetchwell
