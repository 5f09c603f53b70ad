// The real program (`fetchwell --silent`) on managed networks: GNOME's proxy settings (manual,
// or a PAC address whose script lists a failover order), proxy variables and --proxy, with a
// real squid as the proxy. The release host is named by a name that only squid resolves (its
// hosts file), so an installation that succeeds went through squid, and squid's access log shows
// which requests did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/squid_proxy.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kReleaseName = "releases.fetchwell.test";
// The error report's service, a setting of the build: squid resolves it to loopback, where
// nothing answers on 443, so its requests never leave the machine.
constexpr const char* kReportName = "reports.example.com";

testing::SampleRelease release() {
  testing::SampleRelease release;
  release.application = {{"Orvella.app/Contents/Info.plist", "managed plist"}};
  release.components = {{"engine", {{"engine/core.bin", "engine"}}},
                        {"fonts", {{"fonts/sans.ttf", "font"}}}};
  return release;
}

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return text;
}

// Writes GNOME's settings as the user's session would, through the keyfile backend in `env`.
void set_gnome(const std::vector<std::string>& env, const std::string& schema,
               const std::string& key, const std::string& value) {
  testing::ProgramRun run("/usr/bin/gsettings", {"set", schema, key, value}, env);
  ASSERT_EQ(run.wait(30s), 0) << "gsettings set " << schema << " " << key << " " << value << ": "
                              << run.err();
}

std::string log_of(const fs::path& home) {
  return testing::read_file(home / ".local" / "state" / "com.orvella.tarnix.converter.installer" /
                            "Orvella Installer.log");
}

int lines_with(const std::string& text, const std::string& fragment) {
  int count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ManagedNetworks, InstallsThroughTheProxyTheSettingsName) {
  if (!testing::SquidProxy::available()) GTEST_SKIP() << "squid is not installed";
  using Settings = std::vector<std::array<std::string, 3>>;
  const Settings manual_to_squid = {
      {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
      {"org.gnome.system.proxy.http", "port", "{squid_port}"},
      {"org.gnome.system.proxy.https", "host", "127.0.0.1"},
      {"org.gnome.system.proxy.https", "port", "{squid_port}"},
  };
  struct Case {
    const char* name;
    Settings gnome;                          // GNOME's proxy settings, {…} filled in
    std::map<std::string, std::string> env;  // proxy variables
    std::vector<std::string> args;           // after --silent --progress json --feed-url …
    bool session_bus;                        // run under a session bus of its own
    bool named;     // the release host by the name only squid resolves, else 127.0.0.1
    int exit_code;  // 0: installed
    std::vector<std::string> once;    // what the log must say exactly once, {…} filled in
    std::vector<std::string> logged;  // and at least once
  };
  const std::string squid_line = "{release}: through http://127.0.0.1:{squid_port} (from ";
  const std::vector<Case> cases = {
      {"GNOME's manual proxy, no variable set",
       [&] {
         Settings s = {{"org.gnome.system.proxy", "mode", "manual"}};
         s.insert(s.end(), manual_to_squid.begin(), manual_to_squid.end());
         return s;
       }(),
       {},
       {},
       false,
       true,
       0,
       {squid_line + "system settings)"},
       {}},
      {"a PAC script whose first proxy never answers",
       {{"org.gnome.system.proxy", "mode", "auto"},
        {"org.gnome.system.proxy", "autoconfig-url", "{pac}"}},
       {},
       {},
       true,
       true,
       0,
       {squid_line + "PAC {pac})", "proxy http://127.0.0.1:{silent_port} cannot be reached"},
       {}},
      {"a PAC address without a session bus: the manual settings, said in the log",
       [&] {
         Settings s = {{"org.gnome.system.proxy", "mode", "auto"},
                       {"org.gnome.system.proxy", "autoconfig-url", "{pac}"}};
         s.insert(s.end(), manual_to_squid.begin(), manual_to_squid.end());
         return s;
       }(),
       {},
       {},
       false,
       true,
       0,
       {squid_line + "system settings)", "none is reachable: using the manual proxy settings"},
       {}},
      {"the environment before the system",
       {{"org.gnome.system.proxy", "mode", "manual"},
        {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
        {"org.gnome.system.proxy.http", "port", "{dead_port}"},
        {"org.gnome.system.proxy.https", "host", "127.0.0.1"},
        {"org.gnome.system.proxy.https", "port", "{dead_port}"}},
       {{"HTTP_PROXY", "http://127.0.0.1:{squid_port}"},
        {"HTTPS_PROXY", "http://127.0.0.1:{squid_port}"}},
       {},
       false,
       true,
       0,
       {squid_line + "environment)"},
       {}},
      {"--proxy with nothing else set",
       {},
       {},
       {"--proxy", "http://127.0.0.1:{squid_port}"},
       false,
       true,
       0,
       {squid_line + "command line)"},
       {}},
      {"--proxy before the environment, its password masked",
       {},
       {{"HTTP_PROXY", "http://127.0.0.1:{dead_port}"},
        {"ALL_PROXY", "http://127.0.0.1:{dead_port}"}},
       {"--proxy", "http://ann:secret@127.0.0.1:{squid_port}"},
       false,
       true,
       0,
       {"{release}: through http://ann:***@127.0.0.1:{squid_port} (from command line)"},
       {}},
      {"NO_PROXY naming the release host: direct",
       {},
       {{"HTTP_PROXY", "http://127.0.0.1:{dead_port}"},
        {"HTTPS_PROXY", "http://127.0.0.1:{squid_port}"},
        {"NO_PROXY", "localhost,127.0.0.1"}},
       {},
       false,
       false,
       0,
       {"127.0.0.1: direct (from environment)"},
       {}},
      {"a PAC script naming only dead proxies: unreachable, naming them",
       {{"org.gnome.system.proxy", "mode", "auto"},
        {"org.gnome.system.proxy", "autoconfig-url", "{dead_pac}"}},
       {},
       {"--network-timeout", "3"},
       true,
       true,
       4,
       {"proxy http://127.0.0.1:{dead_port} cannot be reached",
        "proxy http://127.0.0.1:{other_dead_port} cannot be reached"},
       {"no proxy could be reached (tried http://127.0.0.1:{dead_port}, "
        "http://127.0.0.1:{other_dead_port})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    testing::SquidProxy squid({kReleaseName, kReportName});
    testing::SilentPort silent;
    testing::ReleaseHost host;
    const std::string feed_by_address = testing::publish_release(host, "/release", release());
    const std::string address = host.url("").substr(std::string("http://").size());
    const std::string named = std::string(kReleaseName) + address.substr(address.find(':'));
    const int dead = testing::closed_port();
    int other_dead = testing::closed_port();
    if (other_dead == dead) other_dead = dead + 1;
    const std::map<std::string, std::string> values = {
        {"{squid_port}", std::to_string(squid.port())},
        {"{silent_port}", std::to_string(silent.port())},
        {"{dead_port}", std::to_string(dead)},
        {"{other_dead_port}", std::to_string(other_dead)},
        {"{pac}", host.url("/proxy.pac")},
        {"{dead_pac}", host.url("/dead.pac")},
        {"{release}", c.named ? kReleaseName : "127.0.0.1"},
    };
    // The PAC host itself is reached direct; everything else tries the list in order.
    const auto pac = [&](const std::string& list) {
      return replaced(
          "function FindProxyForURL(url, host) {\n  if (host == \"127.0.0.1\") "
          "return \"DIRECT\";\n  return \"" +
              list + "\";\n}\n",
          values);
    };
    host.put("/proxy.pac",
             pac("PROXY 127.0.0.1:{silent_port}; PROXY 127.0.0.1:{squid_port}; DIRECT"));
    host.put("/dead.pac", pac("PROXY 127.0.0.1:{dead_port}; PROXY 127.0.0.1:{other_dead_port}"));
    const std::string base = c.named ? "http://" + named : "http://" + address;
    const std::string feed = replaced(feed_by_address, {{"http://" + address, base}});

    std::vector<std::string> extra = {"TRACE_URL=" + base + "/track", "GSETTINGS_BACKEND=keyfile",
                                      "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
                                      "XDG_CURRENT_DESKTOP=GNOME"};
    for (const auto& [name, value] : c.env) extra.push_back(name + "=" + replaced(value, values));
    const auto env = testing::program_environment(home.path(), extra);
    for (const auto& [schema, key, value] : c.gnome)
      set_gnome(env, schema, key, replaced(value, values));
    std::vector<std::string> args = {"--silent", "--progress", "json", "--feed-url", feed};
    for (const auto& arg : c.args) args.push_back(replaced(arg, values));
    if (c.session_bus) args.insert(args.begin(), {"--", FETCHWELL_PROGRAM});

    const auto start = std::chrono::steady_clock::now();
    testing::ProgramRun run(c.session_bus ? "/usr/bin/dbus-run-session" : FETCHWELL_PROGRAM, args,
                            env);
    const auto status = run.wait(90s);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = log_of(home.path());

    ASSERT_EQ(status, c.exit_code) << run.last_line() << "\n" << run.err() << log;
    for (const auto& line : c.once) {
      EXPECT_EQ(lines_with(log, replaced(line, values)), 1) << replaced(line, values) << "\n"
                                                            << log;
    }
    for (const auto& line : c.logged) {
      EXPECT_GE(lines_with(log, replaced(line, values)), 1) << replaced(line, values) << "\n"
                                                            << log;
    }
    // A proxy's password shows nowhere.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    for (const auto& line : run.lines()) {
      EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    }
    if (c.exit_code != 0) {
      const json last = json::parse(run.last_line(), nullptr, false);
      EXPECT_EQ(last.value("kind", ""), "unreachable") << run.last_line();
      continue;
    }
    EXPECT_EQ(testing::read_file(home.path() / "Applications" / "Orvella.app" / "Contents" /
                                 "Info.plist"),
              "managed plist");
    // A dead first proxy costs its few seconds once, not once per request (the feed, three
    // archives and four tracking visits).
    EXPECT_LT(took, 20s);

    const auto seen = squid.requests();
    const auto through_squid = [&](const std::string& start) {
      for (const auto& request : seen) {
        if (request.starts_with(start)) return true;
      }
      return false;
    };
    if (!c.named) {
      EXPECT_FALSE(through_squid("GET " + base)) << "a direct installation went through squid";
      continue;
    }
    for (const std::string path :
         {"/release/latest-mac.yml", "/release/app.7z", "/release/part0.zip", "/release/part1.zip",
          "/track?state=Parsing", "/track?state=Downloading", "/track?state=Installing",
          "/track?state=success"}) {
      // The last visit may still be in squid's hands when the program ends.
      EXPECT_TRUE(through_squid("GET " + base + path) ||
                  squid.wait_for_request("GET " + base + path, 10s))
          << path << " did not go through squid";
    }
    EXPECT_TRUE(squid.wait_for_request(std::string("CONNECT ") + kReportName + ":443", 10s))
        << "the error report's configuration request did not go through squid";
  }
}

// A --proxy that is no proxy address is a wrong invocation like any other bad value: one line
// saying so, the usage, status 2; its password shows nowhere.
TEST(ManagedNetworks, ACommandLineProxyThatIsNoProxyAddressIsAWrongInvocation) {
  for (const char* value : {"ftp://ann:secret@127.0.0.1:21", "not a proxy", "http://:3128"}) {
    SCOPED_TRACE(value);
    testing::TempDir home;
    testing::ProgramRun run(FETCHWELL_PROGRAM, {"--silent", "--progress", "json", "--proxy", value},
                            testing::program_environment(home.path()));
    ASSERT_EQ(run.wait(30s), 2) << run.err();
    EXPECT_EQ(run.err().find("fetchwell: invalid proxy address in --proxy: "), 0u) << run.err();
    EXPECT_NE(run.err().find("\nusage: "), std::string::npos) << run.err();
    const json last = json::parse(run.last_line(), nullptr, false);
    EXPECT_EQ(last.value("kind", ""), "usage") << run.last_line();
    EXPECT_EQ(run.err().find("secret"), std::string::npos) << run.err();
    EXPECT_EQ(run.last_line().find("secret"), std::string::npos) << run.last_line();
    // Nothing was started: no log, no installation.
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
  }
}

}  // namespace
}  // namespace fetchwell
