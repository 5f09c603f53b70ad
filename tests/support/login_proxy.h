// A real squid from the distribution, started by a test on a free loopback port with a
// configuration, logs and password file of its own in a temporary folder, asking every client
// for a login of one scheme. Stopped (with its helpers) when the object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace fetchwell::testing {

enum class ProxyLoginScheme {
  kBasic,      // basic_ncsa_auth with a password file of the given users
  kDigest,     // digest_file_auth with the given users' passwords
  kNtlm,       // ntlm_fake_auth: any user name and password pass
  kNegotiate,  // negotiate_kerberos_auth with the keytab given in `keytab`
};

struct LoginProxySettings {
  ProxyLoginScheme scheme = ProxyLoginScheme::kBasic;
  std::vector<std::pair<std::string, std::string>> users;  // (name, password): Basic, Digest
  std::filesystem::path keytab;                            // for Negotiate
  std::string service_principal;                           // for Negotiate: HTTP/host@REALM
  std::vector<std::string> environment;                    // extra "NAME=value" for squid
};

class LoginProxy {
 public:
  explicit LoginProxy(LoginProxySettings settings);
  ~LoginProxy();
  LoginProxy(const LoginProxy&) = delete;
  LoginProxy& operator=(const LoginProxy&) = delete;

  // Whether squid is installed; a test without it skips.
  static bool available();
  // False when squid did not start listening; why() then holds its log.
  bool started() const { return started_; }
  std::string why() const;

  int port() const { return port_; }
  // "http://{user}:{password}@127.0.0.1:{port}", or without credentials when `user` is empty.
  std::string url(const std::string& user = "", const std::string& password = "",
                  const std::string& host = "127.0.0.1") const;
  // What squid logged of every request: one line each, with the user it let through.
  std::string access_log() const;

 private:
  bool start(const LoginProxySettings& settings);

  TempDir dir_;
  int port_ = 0;
  bool started_ = false;
  std::unique_ptr<ProgramRun> run_;
};

}  // namespace fetchwell::testing
