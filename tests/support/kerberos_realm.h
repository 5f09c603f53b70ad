// A Kerberos realm of a test's own on loopback: a KDC (the distribution's krb5kdc) on a free
// port, its database, configuration and log in a temporary folder, one user who has a ticket
// (kinit, from a key of its own: no password anywhere) and one service key, for a proxy that
// logs users in with Negotiate. Stopped when the object goes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_support.h"

namespace fetchwell::testing {

class KerberosRealm {
 public:
  static constexpr const char* kRealm = "FETCHWELL.TEST";

  // The programs a realm needs that this machine lacks ("" when it has them all).
  static std::string missing_programs();

  // `user` gets a ticket; `service` ("HTTP/localhost") a key in service_keytab().
  KerberosRealm(const std::string& user, const std::string& service);
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  // False when the realm could not be set up; why() says what failed.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

  std::filesystem::path config() const { return dir_.path() / "krb5.conf"; }
  std::filesystem::path service_keytab() const { return dir_.path() / "service.keytab"; }
  // The user's ticket cache, as KRB5CCNAME names it.
  std::string ticket_cache() const { return "FILE:" + (dir_.path() / "ccache").string(); }

 private:
  bool set_up(const std::string& user, const std::string& service);
  // Runs one of the realm's tools; false (and why_ set) when it fails.
  bool run(const std::string& program, const std::vector<std::string>& args);

  TempDir dir_;
  int port_ = 0;
  bool ready_ = false;
  std::string why_;
  std::unique_ptr<ProgramRun> kdc_;
};

}  // namespace fetchwell::testing
