// The real program (`fetchwell --silent`) through a real squid that asks for a login, as company
// networks do: with the user's credentials in the proxy address it installs, whatever the scheme
// (Basic, NTLM, Negotiate with a Kerberos ticket); a login the proxy refuses ends the run at
// once as `proxy_login`; and the password is written nowhere: no file under HOME (the log the
// error report uploads included), no output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/kerberos_realm.h"
#include "support/login_proxy.h"
#include "support/program_run.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::KerberosRealm;
using testing::LoginProxy;
using testing::LoginProxySettings;
using testing::ProgramRun;
using testing::ProxyLoginScheme;
using testing::read_file;
using testing::ReleaseHost;
using testing::SampleRelease;

constexpr const char* kUser = "alice";
// Distinctive enough that finding it anywhere means it leaked.
constexpr const char* kPassword = "Pw-7f3a9c%21x";  // "Pw-7f3a9c!x" once percent-decoded
constexpr const char* kDecodedPassword = "Pw-7f3a9c!x";

SampleRelease small_release() {
  SampleRelease release;
  release.application = {{"Orvella.app/Contents/Info.plist", "new plist"}};
  release.components = {{"engine", {{"engine/core.bin", "new engine"}}}};
  return release;
}

// Every file under `root` that holds `secret`, by path.
std::vector<std::string> files_holding(const fs::path& root, const std::string& secret) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && read_file(it->path()).find(secret) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

std::string output_of(const ProgramRun& run) {
  std::string out;
  for (const auto& line : run.lines()) out += line.text + "\n";
  return out + run.err();
}

// The password, as written and decoded, is nowhere the run left anything.
void expect_password_nowhere(const ProgramRun& run, const fs::path& home) {
  for (const std::string secret : {kPassword, kDecodedPassword}) {
    EXPECT_EQ(files_holding(home, secret), std::vector<std::string>{}) << secret;
    EXPECT_EQ(output_of(run).find(secret), std::string::npos) << output_of(run);
  }
}

struct Outcome {
  std::optional<int> status;
  json last;
  std::chrono::steady_clock::duration took;
};

// Installs the release published on `host` with every request through `proxy`, logging all it
// can (--debug): the password must stay out of that too.
Outcome install_through(const std::string& proxy, const ReleaseHost& host, const std::string& feed,
                        const fs::path& home, std::unique_ptr<ProgramRun>& run,
                        const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment = {"HTTP_PROXY=" + proxy, "HTTPS_PROXY=" + proxy,
                                          "TRACE_URL=" + host.url("/track")};
  environment.insert(environment.end(), extra.begin(), extra.end());
  const auto started = std::chrono::steady_clock::now();
  run = std::make_unique<ProgramRun>(
      FETCHWELL_PROGRAM,
      std::vector<std::string>{"--silent", "--debug", "--progress", "json", "--feed-url", feed},
      testing::program_environment(home, environment));
  Outcome result;
  result.status = run->wait();
  result.took = std::chrono::steady_clock::now() - started;
  result.last = json::parse(run->last_line(), nullptr, false);
  return result;
}

TEST(ProxyLoginInstall, WithTheAddresssCredentialsInstallsAndARefusedLoginEndsAtOnce) {
  if (!LoginProxy::available())
    GTEST_SKIP() << "squid is not installed (scripts/setup installs it)";
  struct Case {
    const char* name;
    ProxyLoginScheme scheme;
    std::string user;      // in the proxy address; "" for none
    std::string password;  // ditto, as written there
    int exit_code;
    std::string said;  // in a failure's message, after the proxy's address
  };
  const Case cases[] = {
      {"Basic, the right password (percent-encoded in the address)", ProxyLoginScheme::kBasic,
       kUser, kPassword, 0, ""},
      {"Digest, the right password", ProxyLoginScheme::kDigest, kUser, kPassword, 0, ""},
      {"NTLM, any password the proxy takes", ProxyLoginScheme::kNtlm, kUser, kPassword, 0, ""},
      {"Digest, a wrong password", ProxyLoginScheme::kDigest, kUser, "wrong", 14,
       " refused the login"},
      {"Basic, a wrong password", ProxyLoginScheme::kBasic, kUser,
       "wrong-" + std::string(kPassword), 14, " refused the login"},
      {"Basic, no credentials at all", ProxyLoginScheme::kBasic, "", "", 14,
       " asks for a login, and none is set in its address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginProxySettings settings;
    settings.scheme = c.scheme;
    settings.users = {{kUser, kDecodedPassword}};
    LoginProxy squid(settings);
    ASSERT_TRUE(squid.started()) << squid.why();
    ReleaseHost host;
    const std::string feed = testing::publish_release(host, "/release", small_release());
    testing::TempDir home;
    std::unique_ptr<ProgramRun> run;

    const Outcome result =
        install_through(squid.url(c.user, c.password), host, feed, home.path(), run);

    expect_password_nowhere(*run, home.path());
    if (c.exit_code == 0) {
      ASSERT_EQ(result.status, 0) << output_of(*run);
      EXPECT_EQ(read_file(home.path() / "Applications" / "Orvella.app" / "Contents" / "Info.plist"),
                "new plist");
      // Every request went through the proxy, logged in as the user.
      EXPECT_NE(squid.access_log().find("alice"), std::string::npos) << squid.access_log();
      EXPECT_FALSE(host.requests_for("/release/app.7z").empty());
      continue;
    }
    ASSERT_EQ(result.status, c.exit_code) << output_of(*run);
    EXPECT_EQ(result.last.value("kind", ""), "proxy_login") << run->last_line();
    EXPECT_EQ(result.last.value("exit_code", 0), c.exit_code);
    // The message names the proxy, never its credentials.
    const std::string message = result.last.value("message", "");
    const std::string named =
        c.user.empty() ? squid.url() : "http://alice:***@127.0.0.1:" + std::to_string(squid.port());
    EXPECT_NE(message.find("the proxy at " + named + c.said), std::string::npos) << message;
    // No rounds of waiting: a login is not refused less for asking again.
    EXPECT_LT(result.took, std::chrono::seconds(5));
    EXPECT_TRUE(host.requests_for("/release/latest-mac.yml").empty());
    EXPECT_FALSE(fs::exists(home.path() / "Applications" / "Orvella.app"));
  }
}

// GNOME's manual proxy with a stored login (use-authentication, authentication-user and
// authentication-password), as the desktop's network settings write it: the installation logs
// in with it, and writes the password nowhere of its own.
TEST(ProxyLoginInstall, GnomesStoredLoginIsTheProxysLogin) {
  if (!LoginProxy::available())
    GTEST_SKIP() << "squid is not installed (scripts/setup installs it)";
  if (::access("/usr/bin/gsettings", X_OK) != 0) GTEST_SKIP() << "gsettings is not installed";
  LoginProxySettings settings;
  settings.users = {{kUser, kDecodedPassword}};
  LoginProxy squid(settings);
  ASSERT_TRUE(squid.started()) << squid.why();
  ReleaseHost host;
  const std::string feed = testing::publish_release(host, "/release", small_release());
  testing::TempDir home;
  const fs::path config = home.path() / ".config";
  const auto env = testing::program_environment(
      home.path(), {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config.string(),
                    "XDG_CURRENT_DESKTOP=GNOME", "TRACE_URL=" + host.url("/track")});
  const std::vector<std::vector<std::string>> gnome = {
      {"org.gnome.system.proxy", "mode", "manual"},
      // GNOME sends this machine's own addresses direct unless told otherwise.
      {"org.gnome.system.proxy", "ignore-hosts", "[]"},
      {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
      {"org.gnome.system.proxy.http", "port", std::to_string(squid.port())},
      {"org.gnome.system.proxy.http", "use-authentication", "true"},
      {"org.gnome.system.proxy.http", "authentication-user", kUser},
      {"org.gnome.system.proxy.http", "authentication-password", kDecodedPassword},
  };
  for (const auto& setting : gnome) {
    ProgramRun set("/usr/bin/gsettings", {"set", setting[0], setting[1], setting[2]}, env);
    ASSERT_EQ(set.wait(std::chrono::seconds(30)), 0) << set.err();
  }

  ProgramRun run(FETCHWELL_PROGRAM,
                 {"--silent", "--debug", "--progress", "json", "--feed-url", feed}, env);
  ASSERT_EQ(run.wait(), 0) << output_of(run);

  EXPECT_EQ(read_file(home.path() / "Applications" / "Orvella.app" / "Contents" / "Info.plist"),
            "new plist");
  EXPECT_NE(squid.access_log().find("release/app.7z alice"), std::string::npos)
      << squid.access_log();
  // The settings' own store holds the password, as the desktop put it there; nothing else does.
  for (const std::string& file : files_holding(home.path(), kDecodedPassword)) {
    EXPECT_TRUE(file.starts_with(config.string() + "/glib-2.0/settings/")) << file;
  }
  EXPECT_EQ(output_of(run).find(kDecodedPassword), std::string::npos) << output_of(run);
}

TEST(ProxyLoginInstall, NegotiateLogsInWithTheUsersKerberosTicketAndNoPassword) {
  if (!LoginProxy::available())
    GTEST_SKIP() << "squid is not installed (scripts/setup installs it)";
  if (const std::string missing = KerberosRealm::missing_programs(); !missing.empty()) {
    std::cout << "skipped: no Kerberos realm can be made here, missing " << missing << "\n";
    GTEST_SKIP() << "missing " << missing;
  }
  const std::string service = "HTTP/localhost";
  KerberosRealm realm(kUser, service);
  if (!realm.ready()) {
    std::cout << "skipped: the Kerberos realm did not come up: " << realm.why() << "\n";
    GTEST_SKIP() << realm.why();
  }
  LoginProxySettings settings;
  settings.scheme = ProxyLoginScheme::kNegotiate;
  settings.keytab = realm.service_keytab();
  settings.service_principal = service + "@" + KerberosRealm::kRealm;
  settings.environment = {"KRB5_CONFIG=" + realm.config().string(),
                          "KRB5_KTNAME=" + realm.service_keytab().string()};
  LoginProxy squid(settings);
  ASSERT_TRUE(squid.started()) << squid.why();
  // Negotiate names the proxy's service by the host name the address gives.
  const std::string proxy = squid.url("", "", "localhost");

  for (const bool ticket : {true, false}) {
    SCOPED_TRACE(ticket ? "with the user's ticket" : "without a ticket");
    ReleaseHost host;
    const std::string feed = testing::publish_release(host, "/release", small_release());
    testing::TempDir home;
    testing::TempDir no_tickets;
    std::unique_ptr<ProgramRun> run;
    const std::string cache =
        ticket ? realm.ticket_cache() : "FILE:" + (no_tickets.path() / "ccache").string();

    const Outcome result =
        install_through(proxy, host, feed, home.path(), run,
                        {"KRB5_CONFIG=" + realm.config().string(), "KRB5CCNAME=" + cache});

    if (ticket) {
      ASSERT_EQ(result.status, 0) << output_of(*run) << squid.why();
      EXPECT_NE(squid.access_log().find(std::string(kUser) + "@" + KerberosRealm::kRealm),
                std::string::npos)
          << squid.access_log();
      continue;
    }
    ASSERT_EQ(result.status, 14) << output_of(*run);
    EXPECT_EQ(result.last.value("kind", ""), "proxy_login") << run->last_line();
    EXPECT_LT(result.took, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace fetchwell
