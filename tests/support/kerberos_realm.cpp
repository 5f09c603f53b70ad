#include "support/kerberos_realm.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace fetchwell::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrograms[] = {"/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local",
                                     "/usr/sbin/krb5kdc", "/usr/bin/kinit"};

}  // namespace

std::string KerberosRealm::missing_programs() {
  std::string missing;
  for (const char* program : kPrograms) {
    if (::access(program, X_OK) != 0)
      missing += (missing.empty() ? "" : ", ") + std::string(program);
  }
  return missing;
}

KerberosRealm::KerberosRealm(const std::string& user, const std::string& service) {
  // A proxy run by root works as the user "proxy" and reads the configuration and its key here.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  // The port is free when asked, but another program may take it before the KDC binds it.
  for (int tries = 0; tries < 3 && !ready_; ++tries) ready_ = set_up(user, service);
}

KerberosRealm::~KerberosRealm() = default;

bool KerberosRealm::run(const std::string& program, const std::vector<std::string>& args) {
  ProgramRun tool(
      program, args,
      {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "KRB5_CONFIG=" + config().string(),
       "KRB5_KDC_PROFILE=" + (dir_.path() / "kdc.conf").string(), "KRB5CCNAME=" + ticket_cache()});
  if (tool.wait(std::chrono::seconds(60)) == 0) return true;
  why_ = program + " failed: " + tool.err();
  return false;
}

bool KerberosRealm::set_up(const std::string& user, const std::string& service) {
  kdc_.reset();
  for (const char* name : {"principal", "principal.kadm5", "principal.kadm5.lock", "principal.ok",
                           "stash", "user.keytab", "service.keytab", "ccache"}) {
    std::error_code ec;
    fs::remove(dir_.path() / name, ec);
  }
  port_ = closed_port();
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  const std::string dir = dir_.path().string();
  // No name of this realm is ever looked up: the KDC is named by address, and host names are
  // taken as written.
  write_file(config(), std::string("[libdefaults]\n  default_realm = ") + kRealm +
                           "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n"
                           "  rdns = false\n  dns_canonicalize_hostname = false\n"
                           "  udp_preference_limit = 1\n[realms]\n  " +
                           kRealm + " = {\n    kdc = " + address + "\n  }\n[domain_realm]\n" +
                           "  localhost = " + kRealm + "\n");
  write_file(dir_.path() / "kdc.conf",
             "[kdcdefaults]\n  kdc_listen = " + address + "\n  kdc_tcp_listen = " + address +
                 "\n[realms]\n  " + kRealm + " = {\n    database_name = " + dir +
                 "/principal\n    key_stash_file = " + dir + "/stash\n    acl_file = " + dir +
                 "/kadm5.acl\n  }\n[logging]\n  kdc = FILE:" + dir +
                 "/kdc.log\n  admin_server = FILE:" + dir + "/kadmin.log\n  default = FILE:" + dir +
                 "/krb5.log\n");
  if (!run("/usr/sbin/kdb5_util", {"create", "-s", "-r", kRealm, "-P", "master-of-the-realm"}) ||
      !run("/usr/sbin/kadmin.local", {"-r", kRealm, "-q", "addprinc -randkey " + user}) ||
      !run("/usr/sbin/kadmin.local", {"-r", kRealm, "-q", "addprinc -randkey " + service}) ||
      !run("/usr/sbin/kadmin.local",
           {"-r", kRealm, "-q", "ktadd -k " + dir + "/user.keytab " + user}) ||
      !run("/usr/sbin/kadmin.local",
           {"-r", kRealm, "-q", "ktadd -k " + service_keytab().string() + " " + service})) {
    return false;
  }
  fs::permissions(service_keytab(), fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
  kdc_ = std::make_unique<ProgramRun>(
      "/usr/sbin/krb5kdc", std::vector<std::string>{"-n", "-P", dir + "/kdc.pid"},
      std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                               "KRB5_CONFIG=" + config().string(),
                               "KRB5_KDC_PROFILE=" + (dir_.path() / "kdc.conf").string()});
  // The KDC answers once it has set up its sockets; until then kinit finds nobody.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(dir_.path() / "kdc.log").find("commencing operation") != std::string::npos) {
      return run("/usr/bin/kinit", {"-k", "-t", dir + "/user.keytab", user});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  why_ = "the KDC did not start: " + read_file(dir_.path() / "kdc.log") + kdc_->err();
  return false;
}

}  // namespace fetchwell::testing
