// The certificates every request trusts: the system's store, never a list of our own. On Linux
// that is the distribution's (libcurl's built-in bundle and folder, where update-ca-certificates
// puts an administrator's roots), or the store that SSL_CERT_FILE and SSL_CERT_DIR name, as
// OpenSSL reads them for every program; on macOS the Keychain's trust settings.
#pragma once

#include <curl/curl.h>

namespace fetchwell {

// Points one transfer, and the TLS of an HTTPS proxy it goes through, at the system's store.
void use_system_trust_store(CURL* handle);

}  // namespace fetchwell
