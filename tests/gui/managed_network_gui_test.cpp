// The real program in its real window on a managed network: GNOME's manual proxy settings name a
// real squid, no proxy variable is set, and the release host is reachable only through squid (a
// name only its hosts file knows). The installation completes, and the feed, every archive, the
// error report's configuration request and the tracer window's visits all appear in squid's log:
// the requests and the web view ask the same settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gui_session.h"
#include "support/program_run.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/squid_proxy.h"
#include "support/stand_ins.h"

namespace fetchwell::gui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReleaseName = "releases.fetchwell.test";
constexpr const char* kReportName = "reports.example.com";

TEST(ShellGuiManagedNetwork, InstallsThroughGnomesManualProxyWithTheVisitsToo) {
  if (!testing::SquidProxy::available()) GTEST_SKIP() << "squid is not installed";
  testing::SquidProxy squid({kReleaseName, kReportName});
  testing::ReleaseHost host;
  testing::SampleRelease release;
  release.application = {{"Orvella.app/Contents/Info.plist", "window plist"}};
  release.components = {{"engine", {{"engine/core.bin", "engine"}}}};
  const std::string by_address = testing::publish_release(host, "/release", release);
  // The same addresses by the name only squid resolves.
  const auto named = [](std::string url) {
    return url.replace(url.find("127.0.0.1"), 9, kReleaseName);
  };
  const std::string base = named(host.url(""));
  const std::string feed = named(by_address);
  testing::StandIns stand_ins;
  stand_ins.add("xdg-open");  // the installed application is started at the end
  GuiSession session;

  const fs::path config = session.home() / ".config";
  const std::vector<std::string> gnome_env = {"HOME=" + session.home().string(),
                                              "PATH=/usr/bin:/bin", "GSETTINGS_BACKEND=keyfile",
                                              "XDG_CONFIG_HOME=" + config.string()};
  for (const auto& [schema, key, value] : std::vector<std::array<std::string, 3>>{
           {"org.gnome.system.proxy", "mode", "manual"},
           {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
           {"org.gnome.system.proxy.http", "port", std::to_string(squid.port())},
           {"org.gnome.system.proxy.https", "host", "127.0.0.1"},
           {"org.gnome.system.proxy.https", "port", std::to_string(squid.port())}}) {
    testing::ProgramRun run("/usr/bin/gsettings", {"set", schema, key, value}, gnome_env);
    ASSERT_EQ(run.wait(std::chrono::seconds(30)), 0) << run.err();
  }
  EnvChanges env = {{"FEED_URL", feed},
                    {"TRACE_URL", base + "/track"},
                    {"GSETTINGS_BACKEND", "keyfile"},
                    {"XDG_CONFIG_HOME", config.string()},
                    {"XDG_CURRENT_DESKTOP", "GNOME"}};
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                           "all_proxy", "NO_PROXY", "no_proxy"}) {
    env[name] = std::nullopt;
  }
  auto app = session.start(FETCHWELL_PROGRAM, {}, env);

  const auto seen = [&](const std::string& start) {
    for (const auto& request : squid.requests()) {
      if (request.starts_with(start)) return true;
    }
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return seen("GET " + base + "/track?state=success"); }, 90s))
      << app->output() << app->errors() << testing::read_file(session.log_file());
  EXPECT_EQ(testing::read_file(session.home() / "Applications" / "Orvella.app" / "Contents" /
                               "Info.plist"),
            "window plist");
  // The visits between the first and the last may be abandoned for the next one on a fast
  // installation, as the tracer window does; the first and the last always load.
  for (const std::string path : {"/release/latest-mac.yml", "/release/app.7z", "/release/part0.zip",
                                 "/track?state=Parsing"}) {
    EXPECT_TRUE(seen("GET " + base + path)) << path << " did not go through squid";
  }
  EXPECT_TRUE(seen(std::string("CONNECT ") + kReportName + ":443"))
      << "the error report's configuration request did not go through squid";
  EXPECT_TRUE(session.logged(std::string(kReleaseName) + ": through http://127.0.0.1:" +
                             std::to_string(squid.port()) + " (from system settings)"));
}

}  // namespace
}  // namespace fetchwell::gui
