/*
 * Makes a P-256 key and a self-signed certificate with OpenSSL, writes both as PEM files, and
 * serves HTTPS on loopback with them. TlsHost writes the files before its server loads them, then
 * binds a port; the test registers handlers and calls start(). Steps guarded by check() throw on
 * failure, and the smart pointers free the OpenSSL objects.
 */
#include "support/tls_host.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace fetchwell::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// `write` gets the open file and returns 1 on success, as OpenSSL's PEM writers do. The file is
// closed on return, so a later reader sees the full content.
void write_pem(const std::filesystem::path& path, const auto& write) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                          std::fclose);
  check(file != nullptr, "opening the output file");
  check(write(file.get()) == 1, "writing PEM");
}

}  // namespace

CertificateFiles write_self_signed_certificate(const std::filesystem::path& dir,
                                               std::string_view subject_alt_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
  // Valid from one hour ago until one day ahead; the early start tolerates small clock
  // differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fetchwell test host"),
                                   -1, -1, 0) == 1,
        "subject");
  // Issuer and subject are the same name, and the certificate's own key signs it below, which
  // makes it self-signed.
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // OpenSSL needs a NUL-terminated string, which a string_view does not promise.
  const std::string san(subject_alt_name);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, san.c_str());
  check(extension != nullptr, "subject alternative name");
  // X509_add_ext() stores a copy, so the extension is freed here in either case, before check()
  // can throw.
  const int added = X509_add_ext(cert.get(), extension, -1);
  X509_EXTENSION_free(extension);
  check(added == 1, "adding the extension");
  // Signing comes last because the signature covers the fields set above. X509_sign() returns the
  // signature's length, hence the test for more than zero.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  CertificateFiles files{dir / "cert.pem", dir / "key.pem"};
  write_pem(files.certificate, [&](std::FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(files.key, [&](std::FILE* f) {
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

// Relies on the declaration order dir_, files_, server_: the server's constructor reads the files
// written just before.
TlsHost::TlsHost(std::string_view subject_alt_name)
    : files_(write_self_signed_certificate(dir_.path(), subject_alt_name)),
      server_(files_.certificate.c_str(), files_.key.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("test TLS host: bad certificate or key");
  port_ = server_.bind_to_any_port("127.0.0.1");
}

// The thread uses server_, so it must be joined before the members are destroyed.
TlsHost::~TlsHost() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void TlsHost::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Gives the server loop about one second (500 times 2 ms) to come up.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string TlsHost::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace fetchwell::testing
