// A loopback HTTPS host with a freshly made self-signed certificate, for tests of certificate and
// host-name verification.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "support/test_support.h"

namespace fetchwell::testing {

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM; doubles as the trust anchor that accepts it
  std::filesystem::path key;          // PEM
};

// Writes a self-signed certificate for `subject_alt_name` (e.g. "IP:127.0.0.1") into `dir`.
CertificateFiles write_self_signed_certificate(const std::filesystem::path& dir,
                                               std::string_view subject_alt_name);

// An HTTPS server on 127.0.0.1 with an ephemeral port, served from a thread of its own.
class TlsHost {
 public:
  explicit TlsHost(std::string_view subject_alt_name);
  ~TlsHost();
  TlsHost(const TlsHost&) = delete;
  TlsHost& operator=(const TlsHost&) = delete;

  httplib::SSLServer& server() { return server_; }
  void start();
  std::string url(const std::string& path) const;
  // The certificate, to be trusted by a client that should accept this host.
  const std::filesystem::path& ca_file() const { return files_.certificate; }

 private:
  TempDir dir_;
  CertificateFiles files_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace fetchwell::testing
