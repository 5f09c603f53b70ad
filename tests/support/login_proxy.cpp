#include "support/login_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace fetchwell::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSquid = "/usr/sbin/squid";
constexpr const char* kHelpers = "/usr/lib/squid/";

// An Apache MD5 password line, as htpasswd writes it, made by openssl.
std::string password_line(const std::string& user, const std::string& password) {
  ProgramRun run("/usr/bin/openssl", {"passwd", "-apr1", password}, {"PATH=/usr/bin:/bin"});
  if (run.wait(std::chrono::seconds(30)) != 0) throw std::runtime_error("openssl passwd failed");
  return user + ":" + run.last_line() + "\n";
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string auth_lines(const LoginProxySettings& settings, const fs::path& dir) {
  switch (settings.scheme) {
    case ProxyLoginScheme::kBasic: {
      std::string users;
      for (const auto& [name, password] : settings.users) users += password_line(name, password);
      write_file(dir / "passwords", users);
      return std::string("auth_param basic program ") + kHelpers + "basic_ncsa_auth " +
             (dir / "passwords").string() +
             "\n"
             "auth_param basic children 2\n"
             "auth_param basic realm fetchwell test\n";
    }
    case ProxyLoginScheme::kDigest: {
      std::string users;
      for (const auto& [name, password] : settings.users) users += name + ":" + password + "\n";
      write_file(dir / "digest-passwords", users);
      return std::string("auth_param digest program ") + kHelpers + "digest_file_auth " +
             (dir / "digest-passwords").string() +
             "\n"
             "auth_param digest children 2\n"
             "auth_param digest realm fetchwell test\n";
    }
    case ProxyLoginScheme::kNtlm:
      return std::string("auth_param ntlm program ") + kHelpers +
             "ntlm_fake_auth\n"
             "auth_param ntlm children 2\n";
    case ProxyLoginScheme::kNegotiate:
      return std::string("auth_param negotiate program ") + kHelpers +
             "negotiate_kerberos_auth -k " + settings.keytab.string() + " -s " +
             settings.service_principal +
             "\n"
             "auth_param negotiate children 2\n"
             "auth_param negotiate keep_alive on\n";
  }
  return "";
}

}  // namespace

bool LoginProxy::available() { return ::access(kSquid, X_OK) == 0; }

LoginProxy::LoginProxy(LoginProxySettings settings) {
  // Squid run by root works as the user "proxy": its folder must be open to it.
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::create_directories(dir_.path() / "logs");
  if (::geteuid() == 0) {
    if (const passwd* proxy = ::getpwnam("proxy")) {
      if (::chown((dir_.path() / "logs").c_str(), proxy->pw_uid, proxy->pw_gid) != 0) {
        throw std::runtime_error("cannot hand squid its log folder");
      }
    }
  }
  // The port is free when asked, but another program may take it before squid binds it.
  for (int tries = 0; tries < 5 && !started_; ++tries) started_ = start(settings);
}

LoginProxy::~LoginProxy() = default;

bool LoginProxy::start(const LoginProxySettings& settings) {
  port_ = closed_port();
  const fs::path logs = dir_.path() / "logs";
  const std::string conf =
      "http_port 127.0.0.1:" + std::to_string(port_) +
      "\n"
      "pid_filename " +
      (logs / "squid.pid").string() + "\ncache_log " + (logs / "cache.log").string() +
      "\naccess_log stdio:" + (logs / "access.log").string() +
      "\n"
      "cache deny all\n"
      "cache_mem 8 MB\n"
      "coredump_dir " +
      logs.string() +
      "\n"
      "netdb_filename none\n"
      "strip_query_terms off\n"
      // Hosts of a test wait for their open connections when they stop.
      "server_persistent_connections off\n"
      "pinger_enable off\n"
      "icp_port 0\n"
      "htcp_port 0\n"
      "shutdown_lifetime 0 seconds\n"
      // Names are never looked up off this machine.
      "dns_nameservers 127.0.0.1\n"
      "hosts_file " +
      (dir_.path() / "hosts").string() + "\n" + auth_lines(settings, dir_.path()) +
      // Only this machine's hosts are reached, and any other is refused at once, before any
      // name is looked up.
      "acl loopback dstdomain -n 127.0.0.1 localhost\n"
      "http_access deny !loopback\n"
      "acl login proxy_auth REQUIRED\n"
      "http_access allow login\n"
      "http_access deny all\n";
  std::error_code gone;
  fs::remove(logs / "cache.log", gone);
  write_file(dir_.path() / "hosts", "127.0.0.1 localhost\n");
  write_file(dir_.path() / "squid.conf", conf);
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
  environment.insert(environment.end(), settings.environment.begin(), settings.environment.end());
  run_ = std::make_unique<ProgramRun>(
      kSquid, std::vector<std::string>{"-N", "-f", (dir_.path() / "squid.conf").string()},
      environment);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (accepts_connections(port_)) return true;
    // The port was taken in the meantime, or worse: squid says so in its log.
    const std::string log = read_file(logs / "cache.log");
    if (log.find("FATAL") != std::string::npos || log.find("Cannot bind") != std::string::npos ||
        log.find("Cannot open HTTP Port") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string LoginProxy::why() const {
  return read_file(dir_.path() / "logs" / "cache.log") + (run_ ? run_->err() : "");
}

std::string LoginProxy::url(const std::string& user, const std::string& password,
                            const std::string& host) const {
  const std::string login = user.empty() ? "" : user + ":" + password + "@";
  return "http://" + login + host + ":" + std::to_string(port_);
}

std::string LoginProxy::access_log() const {
  return read_file(dir_.path() / "logs" / "access.log");
}

}  // namespace fetchwell::testing
