// The real program (`fetchwell --silent`) trusts the system's certificates, and only those: a
// local root added to a trust store the way an administrator adds one (the distribution's
// update-ca-certificates, here into a private store that SSL_CERT_FILE names) makes an HTTPS
// release host signed by it installable, directly and through a proxy's tunnel; without it the
// run is `unreachable` and says "certificate", and through a proxy it says the proxy presented
// a certificate the system does not trust.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/login_proxy.h"
#include "support/program_run.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/test_support.h"
#include "support/tls_host.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::LoginProxy;
using testing::ProgramRun;
using testing::ReleaseHost;
using testing::SampleRelease;
using testing::TempDir;
using testing::TlsHost;

constexpr const char* kUpdateCaCertificates = "/usr/sbin/update-ca-certificates";

// The distribution's roots and `root`, as update-ca-certificates puts an administrator's root
// (a file in the local certificates folder) into a store; the store's bundle.
fs::path store_with(const TempDir& store, const fs::path& root) {
  const fs::path local = store.path() / "local";
  const fs::path etc = store.path() / "etc";
  fs::create_directories(local);
  fs::create_directories(etc);
  fs::create_directories(store.path() / "hooks");
  fs::copy_file(root, local / "fetchwell-test-root.crt");
  fs::copy_file("/etc/ca-certificates.conf", store.path() / "ca-certificates.conf");
  ProgramRun run(kUpdateCaCertificates,
                 {"--fresh", "--certsconf", (store.path() / "ca-certificates.conf").string(),
                  "--certsdir", "/usr/share/ca-certificates", "--localcertsdir", local.string(),
                  "--etccertsdir", etc.string(), "--hooksdir", (store.path() / "hooks").string()},
                 {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  if (run.wait() != 0) throw std::runtime_error("update-ca-certificates failed: " + run.err());
  return etc / "ca-certificates.crt";
}

SampleRelease small_release() {
  SampleRelease release;
  release.application = {{"Orvella.app/Contents/Info.plist", "new plist"}};
  release.components = {{"engine", {{"engine/core.bin", "new engine"}}}};
  return release;
}

// The release published on `files`, served as it is by the HTTPS host (byte ranges included).
void serve_release(TlsHost& tls, ReleaseHost& files) {
  testing::publish_release(files, "/release", small_release());
  for (const std::string name : {"latest-mac.yml", "app.7z", "part0.zip"}) {
    const std::string body = files.served("/release/" + name);
    ASSERT_FALSE(body.empty()) << name;
    tls.server().Get("/release/" + name, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
}

TEST(TrustStore, ALocalRootTheAdministratorAddedIsTrustedAndNothingElse) {
  if (::access(kUpdateCaCertificates, X_OK) != 0) {
    GTEST_SKIP() << "update-ca-certificates is missing (the ca-certificates package)";
  }
  // The homes go after the HTTPS host has stopped: its library closes sockets out of the thread
  // checker's sight, and a folder listed later may be given one of their numbers.
  std::vector<std::unique_ptr<TempDir>> homes;
  TlsHost tls("IP:127.0.0.1");
  ReleaseHost files;
  serve_release(tls, files);
  tls.start();
  TempDir store;
  const fs::path bundle = store_with(store, tls.ca_file());
  std::unique_ptr<LoginProxy> squid;
  if (LoginProxy::available()) {
    testing::LoginProxySettings settings;
    settings.users = {{"alice", "wonderland"}};
    squid = std::make_unique<LoginProxy>(settings);
    ASSERT_TRUE(squid->started()) << squid->why();
  }
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());

  struct Case {
    const char* name;
    bool root_in_store;
    bool through_proxy;
    int exit_code;
    std::string said;  // in the message of a failure
  };
  std::vector<Case> cases = {
      {"the root in the store", true, false, 0, ""},
      {"the system's own store, without the root", false, false, 4, "certificate"},
  };
  if (squid) {
    cases.push_back({"the root in the store, through a proxy's tunnel", true, true, 0, ""});
    cases.push_back({"without the root, through a proxy", false, true, 4,
                     "the proxy at 127.0.0.1:" + std::to_string(squid->port()) +
                         " presented a certificate the system does not trust"});
  } else {
    std::cout << "squid is not installed: the cases through a proxy are left out\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir& home = *homes.emplace_back(std::make_unique<TempDir>());
    std::vector<std::string> environment;
    if (c.root_in_store) environment.push_back("SSL_CERT_FILE=" + bundle.string());
    if (c.through_proxy) {
      environment.push_back("HTTPS_PROXY=" + squid->url("alice", "wonderland"));
    } else {
      // The built-in mirror, tried after a failure, goes nowhere: nothing leaves this machine.
      environment.push_back("ALL_PROXY=" + dead_proxy);
      environment.push_back("NO_PROXY=127.0.0.1");
    }
    ProgramRun run(
        FETCHWELL_PROGRAM,
        {"--silent", "--progress", "json", "--feed-url", tls.url("/release/latest-mac.yml")},
        testing::program_environment(home.path(), environment));
    const auto status = run.wait();

    ASSERT_EQ(status, c.exit_code) << run.err() << run.last_line();
    const json last = json::parse(run.last_line(), nullptr, false);
    if (c.exit_code == 0) {
      EXPECT_EQ(testing::read_file(home.path() / "Applications" / "Orvella.app" / "Contents" /
                                   "Info.plist"),
                "new plist");
      continue;
    }
    EXPECT_EQ(last.value("kind", ""), "unreachable") << run.last_line();
    EXPECT_NE(last.value("message", "").find(c.said), std::string::npos) << run.last_line();
  }
}

}  // namespace
}  // namespace fetchwell
