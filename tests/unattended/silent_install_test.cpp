// The real program installing without a window (`fetchwell --silent`), with no display, against
// a loopback release host, as a deployment script runs it: one row per outcome, each checking
// the exit status, the kind in the last JSON line, and that a failure leaves the installed
// version exactly as it was. Then the JSON lines themselves, the tracking visits, and that no
// display is ever needed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_request.h"
#include "support/archives.h"
#include "support/plist_files.h"
#include "support/program_run.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/signing_keys.h"
#include "support/silent_listener.h"
#include "support/small_tmpfs.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::work_entries;
using json = nlohmann::json;
using testing::ProgramRun;
using testing::read_file;
using testing::ReleaseHost;
using testing::SampleRelease;
using testing::write_file;
using namespace std::chrono_literals;

// The product of the program's branding.
constexpr const char* kBundle = "Orvella.app";
constexpr const char* kAppId = "com.orvella.tarnix.converter";

// Where an installation in `home` puts things.
struct Places {
  fs::path home;
  fs::path apps() const { return home / "Applications"; }
  fs::path data() const { return home / ".local" / "share" / "Orvella"; }
  fs::path components() const { return data() / kAppId; }
};

// What is live for the user: every entry of the applications folder and the component folder
// (a file's content, a link's text, a folder as such) and the registry.
std::map<std::string, std::string> live_state(const Places& places) {
  std::map<std::string, std::string> state;
  for (const auto& [label, root] :
       {std::pair{"apps", places.apps()}, std::pair{"components", places.components()}}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name =
          std::string(label) + "/" + it->path().lexically_relative(root).string();
      if (it->is_symlink()) {
        state[name] = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        state[name] = "folder";
      } else {
        state[name] = read_file(it->path());
      }
    }
  }
  state["registry"] = read_file(places.data() / "componments.json");
  return state;
}

// An earlier version, installed: what every failure must leave as it is.
void install_old_version(const Places& places) {
  write_file(places.apps() / kBundle / "Contents" / "Info.plist", "old plist");
  write_file(places.components() / "engine" / "core.bin", "old engine");
  write_file(places.data() / "componments.json",
             R"({"engine":{"role":"engine","version":"0.9","size":1,"md5":"x","path":")" +
                 (places.components() / "engine").string() + R"("}})");
}

SampleRelease good_release() {
  SampleRelease release;
  release.application = {{std::string(kBundle) + "/Contents/Info.plist", "new plist"}};
  release.components = {{"engine", {{"engine/core.bin", "new engine"}}}};
  return release;
}

// A release whose application archive is larger than `size` bytes of random data, so its
// download can be held partway.
SampleRelease large_release(std::size_t size) {
  SampleRelease release = good_release();
  release.application_kind = "zip";
  release.application[std::string(kBundle) + "/Contents/payload"] = testing::random_bytes(size, 7);
  return release;
}

json last_json(const ProgramRun& run) { return json::parse(run.last_line(), nullptr, false); }

// The states of the tracking visits the host saw, in order.
std::vector<std::string> visits(const ReleaseHost& host) {
  std::vector<std::string> states;
  for (const auto& request : host.requests_for("/track")) {
    const auto at = request.target.find("state=");
    const auto end = request.target.find('&', at);
    if (at != std::string::npos) states.push_back(request.target.substr(at + 6, end - at - 6));
  }
  return states;
}

bool requested(const ReleaseHost& host, const std::string& path) {
  return !host.requests_for(path).empty();
}

// Waits up to `limit` for `done`.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string fetch_text(const std::string& url) {
  Request request(HttpClient{}, url);
  std::string body;
  auto status = request.perform([&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!status || status.value() != 200) throw std::runtime_error("cannot fetch " + url);
  return body;
}

// The program started as a deployment script starts it, its tracking visits sent to `host`.
ProgramRun start(const std::vector<std::string>& args, const Places& places,
                 const ReleaseHost& host, const std::string& program = FETCHWELL_PROGRAM) {
  return ProgramRun(program, args,
                    testing::program_environment(places.home, {"TRACE_URL=" + host.url("/track")}));
}

std::vector<std::string> silent(const std::string& feed, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--silent", "--progress", "json", "--feed-url", feed};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The checks of every failed run: its status, its last line, and nothing changed or left.
void expect_failed(ProgramRun& run, std::optional<int> status, int exit_code, const char* kind,
                   const Places& places, const std::map<std::string, std::string>& before) {
  ASSERT_EQ(status, exit_code) << run.err();
  const json last = last_json(run);
  EXPECT_EQ(last.value("state", ""), "failed") << run.last_line();
  EXPECT_EQ(last.value("kind", ""), kind) << run.last_line();
  EXPECT_EQ(last.value("exit_code", 0), exit_code) << run.last_line();
  EXPECT_FALSE(last.value("message", "").empty()) << run.last_line();
  // Where the whole story is: the run's own log file (a wrong invocation starts none).
  if (exit_code != 2) {
    const fs::path log = last.value("log", "");
    EXPECT_EQ(log, places.home / ".local" / "state" / "com.orvella.tarnix.converter.installer" /
                       "Orvella Installer.log")
        << run.last_line();
    EXPECT_TRUE(fs::is_regular_file(log)) << log;
  }
  EXPECT_EQ(live_state(places), before);
  EXPECT_TRUE(work_entries(places.apps()).empty());
  EXPECT_TRUE(work_entries(places.components()).empty());
}

TEST(SilentInstall, EveryOutcomeHasItsExitStatusAndAFailureLeavesNoTrace) {
  using Setup = std::function<std::vector<std::string>(ReleaseHost&)>;
  struct Case {
    const char* name;
    int exit_code;
    const char* kind;       // of the last JSON line
    Setup setup;            // publishes what the case needs; gives the program's arguments
    const char* says = "";  // in the last line's message: the cause in its own words
  };
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest-mac.yml";
  const testing::SilentListener quiet;
  const Case cases[] = {
      {"installed", 0, "",
       [](ReleaseHost& host) {
         return silent(testing::publish_release(host, "/release", good_release()));
       }},
      {"an unknown option", 2, "usage",
       [](ReleaseHost& host) {
         return silent(testing::publish_release(host, "/release", good_release()),
                       {"--frobnicate"});
       }},
      {"a bad value", 2, "usage",
       [](ReleaseHost& host) {
         return silent(testing::publish_release(host, "/release", good_release()),
                       {"--network-timeout", "soon"});
       }},
      {"a closed port", 4, "unreachable",
       [&dead](ReleaseHost&) {
         return silent(dead, {"--network-timeout", "3"});
       }},
      {"a host silent past the network time-out", 4, "unreachable",
       [&quiet](ReleaseHost&) {
         return silent(quiet.url("/latest-mac.yml"), {"--network-timeout", "2"});
       }},
      {"a feed the host does not have", 5, "host_error",
       [](ReleaseHost& host) { return silent(host.url("/nowhere/latest-mac.yml")); }},
      {"503 without Retry-After", 5, "host_error",
       [](ReleaseHost& host) {
         host.put("/busy/latest-mac.yml", {testing::Reply{503, "try later"}});
         return silent(host.url("/busy/latest-mac.yml"), {"--network-timeout", "3"});
       }},
      {"a feed that is no release", 6, "bad_feed",
       [](ReleaseHost& host) {
         host.put("/release/latest-mac.yml", "version: 1\n");
         return silent(host.url("/release/latest-mac.yml"));
       }},
      {"an archive the host does not have", 5, "host_error",
       [](ReleaseHost& host) {
         SampleRelease release = good_release();
         release.components.push_back({"ffmpeg", {{"ffmpeg/bin", "x"}}});
         release.components.back().served = false;
         return silent(testing::publish_release(host, "/release", release));
       },
       "/release/part1.zip answered 404 Not Found"},
      {"an archive that never matches its digest", 8, "damaged",
       [](ReleaseHost& host) {
         const auto feed = testing::publish_release(host, "/release", good_release());
         // Of the size the feed states, so that only the digest tells it is wrong.
         host.put("/release/app.7z",
                  testing::random_bytes(host.served("/release/app.7z").size(), 3));
         return silent(feed);
       },
       "/release/app.7z: the file still fails its "},
      {"an archive that cannot be unpacked", 10, "bad_archive",
       [](ReleaseHost& host) {
         SampleRelease release = good_release();
         release.application_damage = testing::Damage::kTruncated;
         return silent(testing::publish_release(host, "/release", release));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    const auto before = live_state(places);
    ReleaseHost host;
    const auto args = c.setup(host);

    ProgramRun run = start(args, places, host);
    const auto status = run.wait();

    if (c.exit_code != 0) {
      expect_failed(run, status, c.exit_code, c.kind, places, before);
      EXPECT_NE(last_json(run).value("message", "").find(c.says), std::string::npos)
          << run.last_line();
      continue;
    }
    ASSERT_EQ(status, 0) << run.err();
    EXPECT_EQ(last_json(run), json::parse(R"({"state":"success"})"));
    EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
    EXPECT_EQ(read_file(places.components() / "engine" / "core.bin"), "new engine");
    EXPECT_TRUE(work_entries(places.apps()).empty());
  }
}

// 3.0.0 installed: an older release never goes live, however the feed writes its version and
// whatever version the feed claims for the archive; the same version reinstalls, a newer one
// installs.
TEST(SilentInstall, AnOlderReleaseIsRefusedAndTheInstalledOneStays) {
  using testing::xml_info_plist;
  struct Case {
    const char* name;
    std::string installed;     // the installed Info.plist's version
    std::string feed_version;  // as the feed writes it (YAML)
    std::string archive;       // the version in the archive's Info.plist
    const char* offered;       // as the refusal names it; nullptr: it installs
  };
  const Case cases[] = {
      {"the feed says 3.0.0, the archive holds 2.4.0", "3.0.0", "3.0.0", "2.4.0", "2.4.0"},
      {"a trailing space", "3.0.0", "\"2.4.0 \"", "2.4.0", "2.4.0 "},
      {"a packager's suffix", "3.0.0", "2.4.0_1", "2.4.0", "2.4.0_1"},
      {"a note after the version", "3.0.0", "2.4.0 (old)", "2.4.0", "2.4.0 (old)"},
      {"an installed build number", "3.0.0 (300)", "2.4.0", "2.4.0", "2.4.0"},
      {"the same version again", "3.0.0", "3.0.0", "3.0.0", nullptr},
      {"a newer version", "3.0.0 (300)", "3.0.1", "3.0.1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    write_file(places.apps() / kBundle / "Contents" / "Info.plist", xml_info_plist(c.installed));
    const auto before = live_state(places);
    ReleaseHost host;
    SampleRelease release = good_release();
    release.version = c.feed_version;
    release.application = {
        {std::string(kBundle) + "/Contents/Info.plist", xml_info_plist(c.archive)}};
    const auto feed = testing::publish_release(host, "/release", release);

    ProgramRun run = start(silent(feed), places, host);
    const auto status = run.wait();

    if (c.offered == nullptr) {
      ASSERT_EQ(status, 0) << run.err();
      EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"),
                xml_info_plist(c.archive));
      continue;
    }
    expect_failed(run, status, 7, "untrusted", places, before);
    EXPECT_EQ(last_json(run).value("message", ""),
              "the installed Orvella " + c.installed + " is newer than the offered " + c.offered);
  }
}

// Every log file under `home`.
std::string logs_in(const fs::path& home) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home / ".local" / "state", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".log") text += read_file(it->path());
  }
  return text;
}

// A feed host busy on release day is waited out as an archive's host is: asked again after the
// pause it asks for, and given up only at the network time-out.
TEST(SilentInstall, ABusyFeedHostIsWaitedOutUpToTheNetworkTimeOut) {
  {
    SCOPED_TRACE("503 with Retry-After: 2 for the first two requests");
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    ReleaseHost host;
    const auto feed = testing::publish_release(host, "/release", good_release());
    host.set_unavailable_for(2, 503, 2, "/release/latest-mac.yml");

    ProgramRun run = start(silent(feed), places, host);
    ASSERT_EQ(run.wait(), 0) << run.err();

    EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
    const auto asked = host.requests_for("/release/latest-mac.yml");
    ASSERT_EQ(asked.size(), 3u);
    for (std::size_t i = 1; i < asked.size(); ++i) {
      EXPECT_GE(asked[i].at - asked[i - 1].at, 1900ms) << "the host's pause was kept";
    }
    const auto lines = run.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const ProgramRun::Line& line) {
                              return line.text.find("waiting 2 s as the host asked") !=
                                     std::string::npos;
                            }),
              2);
    EXPECT_NE(logs_in(home.path())
                  .find(feed + ": " + feed + " answered 503 Service Unavailable; asking again in "),
              std::string::npos)
        << logs_in(home.path());
  }
  {
    SCOPED_TRACE("503 for ever under --network-timeout 10");
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    const auto before = live_state(places);
    ReleaseHost host;
    const auto feed = testing::publish_release(host, "/release", good_release());
    host.set_unavailable(std::chrono::hours(1), 503, std::nullopt, "/release/latest-mac.yml");

    const auto started = std::chrono::steady_clock::now();
    ProgramRun run = start(silent(feed, {"--network-timeout", "10"}), places, host);
    const auto status = run.wait(60s);
    const auto took = std::chrono::steady_clock::now() - started;

    expect_failed(run, status, 5, "host_error", places, before);
    EXPECT_LT(took, 45s);
    EXPECT_GT(host.requests_for("/release/latest-mac.yml").size(), 1u) << "it was asked again";
  }
}

// Under --network-timeout 10 no wait outlasts the time-out: a host asking to come back in ten
// minutes, or trickling a byte every 5 s (each below the read time-out), ends the installation
// within attempts times the time-out; a pause that fits in it is still waited out.
TEST(SilentInstall, NoWaitOutlastsTheNetworkTimeOut) {
  using Setup = std::function<void(ReleaseHost&)>;
  struct Case {
    const char* name;
    Setup setup;
    const char* says;  // in the failure's message; nullptr: it installs
  };
  const std::string archive = "/release/app.7z";
  const Case cases[] = {
      {"503 with Retry-After: 600",
       [&](ReleaseHost& host) { host.set_unavailable(std::chrono::hours(1), 503, 600, archive); },
       "app.7z answered 503 Service Unavailable and asked to come back in 600 s, past the "
       "network time-out of 10 s"},
      {"429 with Retry-After: 600",
       [&](ReleaseHost& host) { host.set_unavailable(std::chrono::hours(1), 429, 600, archive); },
       "app.7z answered 429 Too Many Requests and asked to come back in 600 s, past the "
       "network time-out of 10 s"},
      {"a byte every 5 s", [&](ReleaseHost& host) { host.set_drip(5s, archive); },
       "arrived for 10 s"},
      {"503 with Retry-After: 5, once",
       [&](ReleaseHost& host) { host.set_unavailable_for(1, 503, 5, archive); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    const auto before = live_state(places);
    ReleaseHost host;
    const auto feed = testing::publish_release(host, "/release", good_release());
    c.setup(host);

    const auto started = std::chrono::steady_clock::now();
    ProgramRun run = start(silent(feed, {"--network-timeout", "10"}), places, host);
    const auto status = run.wait(90s);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, 45s);
    if (c.says == nullptr) {
      ASSERT_EQ(status, 0) << run.err();
      EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
      const auto asked = host.requests_for(archive);
      ASSERT_GE(asked.size(), 2u);
      EXPECT_GE(asked[1].at - asked[0].at, 4900ms) << "the host's pause was waited out";
      const auto lines = run.lines();
      EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                             [](const ProgramRun::Line& line) {
                               return json::parse(line.text, nullptr, false) ==
                                      json{{"state", "Waiting"},
                                           {"seconds", 5},
                                           {"message", "waiting 5 s as the host asked"}};
                             }),
                lines.end())
          << "the JSON lines say that it waits";
      continue;
    }
    ASSERT_TRUE(status == 4 || status == 5) << run.err();
    const std::string kind = last_json(run).value("kind", "");
    EXPECT_TRUE(kind == "host_error" || kind == "unreachable") << run.last_line();
    expect_failed(run, status, *status, kind.c_str(), places, before);
    const std::string log = logs_in(home.path());
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
  }
}

// Load-balanced backends that serve the same bytes under ETags of their own: the installation
// stops trusting the host's validators and installs, sending little more than the archive.
TEST(SilentInstall, BackendsThatNameTheSameBytesApartStillInstall) {
  std::vector<std::string> one_per_request;
  for (int i = 0; i < 1000; ++i) one_per_request.push_back("\"n" + std::to_string(i) + "\"");
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"two alternating ETags", {"\"backend-a\"", "\"backend-b\""}},
      {"one ETag per request", one_per_request},
  };
  for (const auto& [name, etags] : cases) {
    SCOPED_TRACE(name);
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    ReleaseHost host;
    const auto feed = testing::publish_release(host, "/release", large_release(60 * 1024 * 1024));
    const std::uint64_t archive = host.served("/release/app.7z").size();
    host.set_rotating_etags(etags);

    ProgramRun run = start(silent(feed), places, host);
    ASSERT_EQ(run.wait(), 0) << run.err();

    EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
    std::uint64_t sent = 0;
    for (const auto& request : host.requests_for("/release/app.7z")) {
      sent += request.body_bytes_sent;
    }
    RecordProperty(std::string(name) + ": bytes sent per archive byte",
                   std::to_string(static_cast<double>(sent) / static_cast<double>(archive)));
    EXPECT_LE(sent, archive * 3 / 2) << "of " << archive << " bytes";
    EXPECT_NE(logs_in(home.path()).find("under changing validators"), std::string::npos);
  }
}

TEST(SilentInstall, AWrongInvocationSaysWhatIsWrongInOneLineThenTheUsage) {
  testing::TempDir home;
  ReleaseHost host;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--silent", "--progress", "xml"},
                                             {"--silent", "--feed-url"},
                                             {"--silent", "extra"},
                                             {"--progress", "json"},
                                             {"--silent", "--network-timeout", "0"}}) {
    ProgramRun run = start(args, {home.path()}, host);
    EXPECT_EQ(run.wait(), 2) << args.back();
    const std::string err = run.err();
    const auto first_line = err.substr(0, err.find('\n'));
    EXPECT_TRUE(first_line.starts_with("fetchwell: ")) << err;
    EXPECT_NE(err.find("\nusage: fetchwell "), std::string::npos) << err;
  }
  EXPECT_FALSE(fs::exists(home.path() / ".local")) << "a wrong invocation installs nothing";
}

TEST(SilentInstall, AnotherRunningInstallationIsBusy) {
  testing::TempDir home;
  const Places here{home.path()};
  install_old_version(here);
  const auto before = live_state(here);
  ReleaseHost host;
  const auto feed = testing::publish_release(host, "/release", good_release());
  // The first installation is held in its downloads while the second one starts.
  host.set_part_trouble(0, testing::PartTrouble{std::chrono::milliseconds(5000), std::nullopt});
  ProgramRun first = start(silent(feed), here, host);
  ASSERT_TRUE(wait_until([&] { return requested(host, "/release/app.7z"); }, 30s)) << first.err();

  ProgramRun second = start(silent(feed), here, host);
  const auto status = second.wait();

  expect_failed(second, status, 3, "busy", here, before);
  first.kill_group(SIGKILL);
}

TEST(SilentInstall, ASignedBuildRefusesAFeedChangedAfterSigning) {
  const std::string private_pem = read_file(FETCHWELL_TEST_SIGNING_KEY);
  ASSERT_FALSE(private_pem.empty());
  const testing::SigningKey key{private_pem, ""};
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "as signed");
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    const auto before = live_state(places);
    ReleaseHost host;
    const auto feed = testing::publish_release(host, "/release", good_release());
    const std::string signed_feed = fetch_text(feed);
    host.put("/release/latest-mac.yml.sig", testing::signature_file(key, signed_feed));
    if (tampered) host.put("/release/latest-mac.yml", signed_feed + "# changed\n");

    ProgramRun run = start(silent(feed), places, host, FETCHWELL_SIGNED_PROGRAM);
    const auto status = run.wait();

    if (!tampered) {
      EXPECT_EQ(status, 0) << run.err();
      continue;
    }
    expect_failed(run, status, 7, "untrusted", places, before);
    EXPECT_FALSE(requested(host, "/release/app.7z"));
  }
}

TEST(SilentInstall, ADiskTooSmallForTheReleaseSaysHowMuchToFree) {
  testing::SmallTmpfs disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const Places places{disk.path()};
  install_old_version(places);
  const auto before = live_state(places);
  ReleaseHost host;
  const auto feed = testing::publish_release(host, "/release", large_release(2 * 1024 * 1024));

  ProgramRun run = start(silent(feed), places, host);
  const auto status = run.wait();

  expect_failed(run, status, 9, "no_space", places, before);
  EXPECT_GT(last_json(run).value("space_needed", 0), 1024 * 1024) << run.last_line();
}

// The figure a disk too small is given is what the next run needs: an archive that unpacks to
// far more than its own size fails before it is unpacked, saying how much to free, and a disk
// grown by exactly that much installs.
TEST(SilentInstall, TheSpaceToFreeIsWhatMakesTheNextRunSucceed) {
  testing::SmallTmpfs disk(4 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const Places places{disk.path()};
  install_old_version(places);
  const auto before = live_state(places);
  ReleaseHost host;
  SampleRelease release = good_release();
  release.application_kind = "zip";
  release.application[std::string(kBundle) + "/Contents/payload"] = std::string(12'000'000, 'z');
  const auto feed = testing::publish_release(host, "/release", release);
  ASSERT_LT(host.served("/release/app.7z").size(), 1'000'000u) << "it unpacks to 12 times more";

  ProgramRun first = start(silent(feed), places, host);
  const auto status = first.wait();
  expect_failed(first, status, 9, "no_space", places, before);
  const auto figure = last_json(first).value("space_needed", std::uint64_t{0});
  ASSERT_GT(figure, 8'000'000u) << first.last_line();

  ASSERT_TRUE(disk.grow(figure));
  ProgramRun second = start(silent(feed), places, host);
  ASSERT_EQ(second.wait(), 0) << second.last_line();
  EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
}

TEST(SilentInstall, AnApplicationsFolderThatCannotBeWrittenIsDenied) {
  testing::TempDir home;
  const Places places{home.path()};
  // Root may write anywhere a mode forbids: for root the folder is a read-only file system.
  std::optional<testing::SmallTmpfs> disk;
  if (::geteuid() == 0) {
    disk.emplace(1024 * 1024);
    if (!disk->mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    fs::create_directory_symlink(disk->path(), places.apps());
  }
  install_old_version(places);
  const auto before = live_state(places);
  if (disk) {
    ASSERT_EQ(::mount(nullptr, disk->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    fs::permissions(places.apps(), fs::perms::owner_read | fs::perms::owner_exec);
  }
  ReleaseHost host;
  const auto feed = testing::publish_release(host, "/release", good_release());

  ProgramRun run = start(silent(feed), places, host);
  const auto status = run.wait();

  expect_failed(run, status, 11, "denied", places, before);
}

// SIGINT and SIGTERM while the feed is on its way (the host took the connection and says
// nothing): the installation stops at once, with the signal's status.
TEST(SilentInstall, ASignalStopsTheInstallationAtOnce) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    const auto before = live_state(places);
    ReleaseHost host;
    testing::SilentListener silent_host;
    ProgramRun run = start(silent(silent_host.url("/latest-mac.yml")), places, host);
    ASSERT_TRUE(run.wait_for_line(
        [](const std::string& line) { return line.find("Parsing") != std::string::npos; }, 30s));
    ASSERT_TRUE(silent_host.wait_for_request(30s));  // the request is out

    run.send(signal);
    const auto status = run.wait(20s);

    expect_failed(run, status, 128 + signal, "interrupted", places, before);
  }
}

// A signal in the middle of a download: the bytes that arrived stay for the next run, which
// takes up where the first one stopped instead of fetching them again.
TEST(SilentInstall, ARunStoppedMidDownloadIsCompletedByTheNextFromTheKeptBytes) {
  constexpr std::uint64_t kCut = 256 * 1024;
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    testing::TempDir home;
    const Places places{home.path()};
    install_old_version(places);
    const auto before = live_state(places);
    ReleaseHost host;
    const auto feed = testing::publish_release(host, "/release", large_release(1024 * 1024));
    // The application archive breaks off after kCut bytes, and its rest is held back.
    host.set_part_trouble(0, testing::PartTrouble{0ms, kCut});
    host.set_part_trouble(kCut, testing::PartTrouble{8000ms, std::nullopt});
    ProgramRun first = start(silent(feed), places, host);
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& request : host.requests_for("/release/app.7z")) {
            if (request.range && request.range->starts_with("bytes=" + std::to_string(kCut))) {
              return true;
            }
          }
          return false;
        },
        30s))
        << first.err();

    first.send(signal);
    const auto status = first.wait(20s);

    expect_failed(first, status, 128 + signal, "interrupted", places, before);
    // It did not wait for the held part.
    for (const auto& request : host.requests_for("/release/app.7z")) {
      if (request.range && request.range->starts_with("bytes=" + std::to_string(kCut))) {
        EXPECT_FALSE(request.body_complete);
      }
    }

    host.set_part_trouble(0, testing::PartTrouble{});
    host.set_part_trouble(kCut, testing::PartTrouble{});
    const std::size_t earlier = host.requests_for("/release/app.7z").size();
    ProgramRun second = start(silent(feed), places, host);
    ASSERT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
    const auto requests = host.requests_for("/release/app.7z");
    for (std::size_t i = earlier; i < requests.size(); ++i) {
      EXPECT_NE(requests[i].range.value_or("bytes=0-").rfind("bytes=0-", 0), 0u)
          << "the second run fetched the kept bytes again: " << requests[i].range.value_or("");
    }
  }
}

TEST(SilentInstall, JsonLinesComeEverySecondWhileDownloadingAndOncePerStage) {
  testing::TempDir home;
  const Places places{home.path()};
  ReleaseHost host;
  SampleRelease release = large_release(1024 * 1024);
  release.components.push_back({"codecs", {{"codecs/list.txt", "aac flac"}}});
  const auto feed = testing::publish_release(host, "/release", release);
  // Three quiet seconds in the middle of the download (the connection breaks off, and the rest
  // is held back): the lines must keep coming.
  constexpr std::uint64_t kCut = 256 * 1024;
  host.set_part_trouble(0, testing::PartTrouble{0ms, kCut});
  host.set_part_trouble(kCut, testing::PartTrouble{3000ms, std::nullopt});

  ProgramRun run = start(silent(feed), places, host);
  ASSERT_EQ(run.wait(), 0) << run.err();

  const auto lines = run.lines();
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> stages;
  ProgramRun::Clock::time_point previous_download{};
  bool after_download_line = false;
  std::uint64_t done = 0;
  int downloading = 0;
  for (const auto& line : lines) {
    const json object = json::parse(line.text, nullptr, false);
    ASSERT_TRUE(object.is_object()) << line.text;
    const std::string state = object.value("state", "");
    if (state == "Downloading") {
      ++downloading;
      EXPECT_GE(object["done"].get<std::uint64_t>(), done) << line.text;
      done = object["done"].get<std::uint64_t>();
      EXPECT_LE(done, object["total"].get<std::uint64_t>());
      EXPECT_TRUE(object["bytes_per_second"].is_number_unsigned());
      EXPECT_TRUE(object["seconds_left"].is_null() || object["seconds_left"].is_number());
      if (after_download_line) {
        // "At least once a second", read with room for a busy machine.
        EXPECT_LT(line.at - previous_download, 1600ms) << line.text;
      }
      previous_download = line.at;
      after_download_line = true;
    } else {
      after_download_line = false;
    }
    const std::string stage =
        state + (object.contains("role") ? " " + object.value("role", "") : "");
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  EXPECT_GE(downloading, 3) << "the download lasted more than three seconds";
  // The application archive, the last to arrive, may still be unpacking once every byte is in.
  if (stages.size() > 2 && stages[2] == "Installing installer") stages.erase(stages.begin() + 2);
  EXPECT_EQ(stages,
            (std::vector<std::string>{"Parsing", "Downloading", "Installing engine",
                                      "Installing codecs", "Installing installer", "success"}));
  // One line per stage: only the download repeats.
  int parsing = 0;
  for (const auto& line : lines) parsing += line.text == R"({"state":"Parsing"})";
  EXPECT_EQ(parsing, 1);
}

TEST(SilentInstall, TracksEachStageOnceWithPlainRequests) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "installing");
    testing::TempDir home;
    const Places places{home.path()};
    ReleaseHost host;
    SampleRelease release = good_release();
    if (fails) release.application_damage = testing::Damage::kTruncated;
    const auto feed = testing::publish_release(host, "/release", release);

    ProgramRun run = start(silent(feed), places, host);
    run.wait();

    const std::vector<std::string> expected =
        fails ? std::vector<std::string>{"Parsing", "Downloading", "Installing", "error"}
              : std::vector<std::string>{"Parsing", "Downloading", "Installing", "success"};
    EXPECT_EQ(visits(host), expected);
    for (const auto& request : host.requests_for("/track")) {
      EXPECT_NE(request.target.find("&nocache="), std::string::npos) << request.target;
    }
  }
}

TEST(SilentInstall, NeedsNoDisplayAndNeverStartsTheWindow) {
  testing::TempDir home;
  const Places places{home.path()};
  ReleaseHost host;
  SampleRelease release = good_release();
  // An application that leaves a mark when it is started.
  const std::string app_run = std::string(kBundle) + "/AppRun";
  release.application[app_run] = "#!/bin/sh\ntouch \"$HOME/started\"\n";
  release.executables = {app_run};
  const auto feed = testing::publish_release(host, "/release", release);
  // A display that does not exist: the window could not open on it, and the silent mode never
  // tries.
  const auto env = testing::program_environment(home.path(), {"DISPLAY=:9876", "GDK_BACKEND=x11"});

  ProgramRun window(FETCHWELL_PROGRAM, {"--feed-url", feed}, env);
  const auto window_status = window.wait();
  ProgramRun run(FETCHWELL_PROGRAM, silent(feed), env);
  const auto status = run.wait();

  EXPECT_NE(window_status, 0);
  EXPECT_TRUE(window.err().find("cannot open the display") != std::string::npos ||
              window.err().find("has no window") != std::string::npos)
      << window.err();
  EXPECT_EQ(status, 0) << run.err();
  EXPECT_EQ(read_file(places.apps() / kBundle / "Contents" / "Info.plist"), "new plist");
  // A start would have been made before the program ended; give it time to leave its mark.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(home.path() / "started")) << "an unattended run starts no application";
}

namespace figures {

// What the host itself says it sent over the `window` before `t`, a second at a time.
double host_rate(const std::vector<testing::SentSoFar>& log, ProgramRun::Clock::time_point t,
                 std::chrono::milliseconds window = 3000ms) {
  const auto sent_by = [&](ProgramRun::Clock::time_point when) {
    std::uint64_t bytes = 0;
    for (const auto& entry : log) {
      if (entry.at > when) break;
      bytes = entry.bytes;
    }
    return bytes;
  };
  return static_cast<double>(sent_by(t) - sent_by(t - window)) * 1000.0 /
         static_cast<double>(window.count());
}

// Whether the host sent nothing for a second or more within the window before `t`: an outage
// there, whose figures are "connection lost" rather than a speed.
bool outage_near(const std::vector<testing::SentSoFar>& log, ProgramRun::Clock::time_point t) {
  ProgramRun::Clock::time_point previous = t - 3000ms;
  for (const auto& entry : log) {
    if (entry.at <= t - 3000ms) continue;
    if (entry.at > t) break;
    if (entry.at - previous >= 1000ms) return true;
    previous = entry.at;
  }
  return t - previous >= 1000ms;
}

}  // namespace figures

// The speed and the time left a script reads are those of the bytes that arrive, by the host's
// own record of what it sent: after a run killed part way and resumed by the next (whose bytes on
// disk did not arrive now), while the host's rate halves, and across a 10 s outage.
TEST(SilentInstall, TheSpeedAndTimeLeftAreThoseOfTheBytesThatArrive) {
  testing::TempDir home;
  const Places places{home.path()};
  ReleaseHost host;
  constexpr std::size_t kPayload = 42'000'000;
  const auto feed = testing::publish_release(host, "/release", large_release(kPayload));
  host.set_rate(3'000'000);
  ReleaseHost tracker;  // so that the host sends nothing but the release

  ProgramRun first = start(silent(feed), places, tracker);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto log = host.send_log();
        return !log.empty() && log.back().bytes >= 5'000'000;
      },
      60s))
      << first.err();
  first.kill_group(SIGKILL);
  first.wait();
  const std::uint64_t first_sent = host.send_log().back().bytes;

  host.set_rate_schedule({{0ms, 3'000'000}, {6000ms, 1'500'000}});
  ProgramRun second = start(silent(feed), places, tracker);
  // The outage, once the rate has been half for 8 s.
  ASSERT_TRUE(wait_until(
      [&] { return host.send_log().back().bytes >= first_sent + 18'000'000 + 12'000'000; }, 90s))
      << second.err();
  host.go_away(10s);
  ASSERT_EQ(second.wait(), 0) << second.err();

  const auto log = host.send_log();
  int judged = 0;
  int timed = 0;
  int given = 0;
  int speed_close = 0;
  int time_close = 0;
  int lost_in_outage = 0;
  int outage_lines = 0;
  std::string report;  // every judged line beside what the host sent, for a failure's message
  for (const auto& line : second.lines()) {
    const json object = json::parse(line.text, nullptr, false);
    if (object.value("state", "") != "Downloading") continue;
    const double done = object["done"].get<double>();
    const double total = object["total"].get<double>();
    if (done < 0.1 * total || done >= total) continue;
    if (figures::outage_near(log, line.at)) {
      ++outage_lines;
      lost_in_outage += object.value("connection_lost", false);
      continue;
    }
    const double sent = figures::host_rate(log, line.at);
    const double told = object["bytes_per_second"].get<double>();
    ++judged;
    speed_close += std::abs(told - sent) <= 0.3 * sent;
    const double truth = (total - done) / sent;
    report += fmt::format("{}  host {:.0f} B/s, {:.1f} s left\n", line.text, sent, truth);
    if (truth <= 3) continue;
    ++timed;
    // None is given in the warm-up after a start, an outage or a change of rate.
    if (!object["seconds_left"].is_number()) continue;
    ++given;
    // Whole seconds, rounded up: up to a second off is the rounding, not the estimate.
    const double left = object["seconds_left"].get<double>();
    time_close += std::abs(left - truth) <= std::max(0.25 * truth, 1.0);
  }
  ASSERT_GT(judged, 10);
  EXPECT_GE(speed_close, judged * 8 / 10) << speed_close << " of " << judged << "\n" << report;
  EXPECT_GE(given, timed / 2) << given << " of " << timed << "\n" << report;
  EXPECT_GE(time_close, given * 8 / 10) << time_close << " of " << given << "\n" << report;
  // The outage showed as a lost connection, not as a falling speed.
  EXPECT_GT(lost_in_outage, 4) << "of " << outage_lines;
}

// Once every byte has arrived, an archive that still unpacks is the work being done: the stage
// says "Installing" with its role at once, not when everything is unpacked.
TEST(SilentInstall, InstallingIsToldOnceTheLastByteIsInWhileItsArchiveUnpacks) {
  testing::TempDir home;
  const Places places{home.path()};
  ReleaseHost host;
  SampleRelease release = good_release();
  release.application_kind = "7z slow";
  release.application[std::string(kBundle) + "/Contents/payload"] =
      testing::random_bytes(7'000'000, 9);
  const auto feed = testing::publish_release(host, "/release", release);
  ReleaseHost tracker;  // so that the host sends nothing but the release

  ProgramRun run = start(silent(feed), places, tracker);
  ASSERT_EQ(run.wait(), 0) << run.err();

  const auto last_byte = host.send_log().back().at;
  std::optional<ProgramRun::Clock::time_point> installing;
  std::optional<ProgramRun::Clock::time_point> success;
  for (const auto& line : run.lines()) {
    const json object = json::parse(line.text, nullptr, false);
    if (!installing && object.value("state", "") == "Installing") {
      EXPECT_EQ(object.value("role", ""), "installer") << line.text;
      installing = line.at;
    }
    if (object.value("state", "") == "success") success = line.at;
  }
  ASSERT_TRUE(installing && success);
  // The fixture holds: the application unpacks for over a second and a half after its last byte.
  ASSERT_GE(*success - last_byte, 1500ms);
  EXPECT_LE(*installing - last_byte, 500ms);
}

// Plain lines end a failure with where the log is; a window asked for where there is no display
// is a usage error that points to --silent.
TEST(SilentInstall, AFailureSaysWhereTheLogIsAndAWindowWithoutADisplayPointsToSilent) {
  testing::TempDir home;
  const Places places{home.path()};
  ReleaseHost host;
  ProgramRun plain =
      start({"--silent", "--progress", "plain", "--feed-url", host.url("/nowhere/latest-mac.yml")},
            places, host);
  ASSERT_EQ(plain.wait(), 5) << plain.err();
  const fs::path log = places.home / ".local" / "state" / "com.orvella.tarnix.converter.installer" /
                       "Orvella Installer.log";
  EXPECT_EQ(plain.last_line(), "The log is at " + log.string());
  EXPECT_TRUE(fs::is_regular_file(log));

  // (A build without the window says so in the same way.)
  ProgramRun window = start({"--feed-url", host.url("/nowhere/latest-mac.yml")}, places, host);
  EXPECT_EQ(window.wait(), 2) << window.err();
  EXPECT_NE(window.err().find("--silent"), std::string::npos) << window.err();
}

}  // namespace
}  // namespace fetchwell
