// Whole installations by the real program, window-less, through the trouble of real networks,
// against the loopback release host pacing every connection: connections cut every 8 MiB, "try
// later" with a pause, a host gone for seconds, a kill midway and a new run, and an archive that
// changed between runs. What arrived is not fetched again, and nothing of another file is used.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "download/download.h"
#include "support/archives.h"
#include "support/install_driver.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReleaseHost;
using testing::SampleRelease;

const std::string kArchive = "/release/app.7z";

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::stoull(value);
}

// The sizes and times of the trouble: small enough for every build here; bench/network runs the
// same cases at full size (300 MB, a host gone for 30 s, a 5 s Retry-After) through these
// variables, and reads the figures the cases print.
const std::size_t kPayload = setting("FETCHWELL_NETWORK_PAYLOAD", 60'000'000);
const std::uint64_t kRate = setting("FETCHWELL_NETWORK_RATE", 10'000'000);  // per connection
const std::chrono::seconds kGone{setting("FETCHWELL_NETWORK_GONE_S", 3)};
const int kRetryAfter = static_cast<int>(setting("FETCHWELL_NETWORK_RETRY_AFTER_S", 2));
const std::uint64_t kConnections = plan_parts(kPayload).parts;

// One line a benchmark reads: "figure: {what}: {value}".
void figure(const std::string& what, const std::string& value) {
  std::printf("figure: %s: %s\n", what.c_str(), value.c_str());
}

std::string ratio(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

SampleRelease release_of(unsigned seed) {
  SampleRelease release;
  release.application_kind = "7z store";
  release.application = {{"Orvella.app/Contents/Info.plist", "plist " + std::to_string(seed)},
                         {"Orvella.app/Contents/payload", testing::random_bytes(kPayload, seed)}};
  return release;
}

// Body bytes of the archive the host sent on ranged requests since `from` requests ago.
std::uint64_t archive_bytes_sent(const ReleaseHost& host, std::size_t from = 0) {
  std::uint64_t sent = 0;
  const auto seen = host.requests_for(kArchive);
  for (std::size_t i = from; i < seen.size(); ++i) {
    if (seen[i].range) sent += seen[i].body_bytes_sent;
  }
  return sent;
}

// Waits until the host has ended every answer it began (a killed client's among them).
void wait_until_answered(const ReleaseHost& host) {
  for (int i = 0; i < 500; ++i) {
    const auto seen = host.requests();
    if (std::all_of(seen.begin(), seen.end(), [](auto& r) { return r.ended != 0; })) return;
    std::this_thread::sleep_for(10ms);
  }
}

// Waits until the host has sent `bytes` of the archive; false after a minute.
bool wait_for_bytes(const ReleaseHost& host, std::uint64_t bytes) {
  for (int i = 0; i < 6000; ++i) {
    if (host.body_bytes_sent() >= bytes) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class NetworkInstallTest : public ::testing::Test {
 protected:
  fs::path bundle() const { return home_.path() / "Applications" / "Orvella.app"; }
  std::string installed_plist() const {
    return fs::exists(bundle()) ? testing::read_file(bundle() / "Contents" / "Info.plist") : "";
  }
  std::string log() const {
    return testing::read_file(home_.path() / ".local" / "state" /
                              "com.orvella.tarnix.converter.installer" / "Orvella Installer.log");
  }
  int install(const std::string& feed) { return testing::run_driver(home_.path(), feed); }

  testing::TempDir home_;
};

TEST_F(NetworkInstallTest, InstallsInOneRunThroughTroubleThatPasses) {
  struct Case {
    std::string label;
    std::function<void(ReleaseHost&)> arrange;
    std::function<void(ReleaseHost&)> midway = nullptr;  // once 40 % of the archive has gone out
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"every connection cut after 8 MiB",
       [](ReleaseHost& host) { host.set_connection_budget(8 << 20); }, nullptr,
       "; asking again in "},
      {"the archive answered 503 with a Retry-After for as long",
       [](ReleaseHost& host) {
         host.set_unavailable(std::chrono::seconds(kRetryAfter), 503, kRetryAfter, kArchive);
       },
       nullptr, "answered 503 Service Unavailable"},
      {"the host gone in the middle", [](ReleaseHost&) {},
       [](ReleaseHost& host) { host.go_away(kGone); }, "connection error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home_.path());
    fs::create_directories(home_.path());
    ReleaseHost host;
    // Paced only where something must happen midway.
    if (c.midway) host.set_rate(kRate);
    const std::string feed = testing::publish_release(host, "/release", release_of(1));
    c.arrange(host);
    const pid_t installer = testing::start_driver(home_.path(), feed);
    if (c.midway) {
      ASSERT_TRUE(wait_for_bytes(host, kPayload * 4 / 10));
      c.midway(host);
    }
    ASSERT_EQ(testing::wait_driver(installer), 0) << log();
    EXPECT_EQ(installed_plist(), "plist 1");
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    // Every byte of the archive once, give or take what a cut connection had on its way.
    EXPECT_LE(archive_bytes_sent(host), kPayload * 102 / 100 + 1'000'000);
    figure(c.label + ", archive bytes sent per archive byte",
           ratio(archive_bytes_sent(host), host.served(kArchive).size()));
    const auto seen = host.requests_for(kArchive);
    if (c.label.find("Retry-After") != std::string::npos) {
      ASSERT_FALSE(seen.empty());
      for (const auto& request : seen) {
        if (request.status != 503) {
          EXPECT_GE(request.at - seen.front().at, std::chrono::seconds(kRetryAfter));
        }
      }
    }
  }
}

// Killed with 60 % of the archive in, the next run fetches only what was missing, give or take a
// second of the link per connection (the journal is written once a second).
TEST_F(NetworkInstallTest, AKilledRunsBytesAreKeptForTheNext) {
  ReleaseHost host;
  host.set_rate(kRate);
  const std::string feed = testing::publish_release(host, "/release", release_of(2));
  const pid_t first = testing::start_driver(home_.path(), feed);
  ASSERT_TRUE(wait_for_bytes(host, kPayload * 6 / 10));
  ::kill(-first, SIGKILL);
  testing::wait_driver(first);
  wait_until_answered(host);
  const std::uint64_t first_run = archive_bytes_sent(host);
  const std::size_t first_requests = host.requests_for(kArchive).size();
  host.set_rate(0);

  ASSERT_EQ(install(feed), 0) << log();
  EXPECT_EQ(installed_plist(), "plist 2");
  const std::uint64_t second_run = archive_bytes_sent(host, first_requests);
  const std::uint64_t missing = host.served(kArchive).size() - first_run;
  EXPECT_LE(second_run, missing + kConnections * kRate + 2'000'000)
      << "first run " << first_run << ", second run " << second_run;
  figure("killed at 60 %, the next run's bytes over the missing bytes + 1 s per connection",
         ratio(second_run, missing + kConnections * kRate));
  figure("killed at 60 %, bytes fetched again",
         std::to_string(second_run - std::min(second_run, missing)));
  EXPECT_NE(log().find("resuming " + host.url(kArchive) + " at "), std::string::npos) << log();
  EXPECT_EQ(
      testing::cache_entries(home_.path() / ".local" / "share" / "Orvella" / "installer-cache"),
      std::vector<std::string>{"kept"});
}

// A run killed midway, then the host's archive changes: with a new feed (another digest) nothing
// of the old partial file is used; with the same feed the digest refuses the mixed file and the
// attempts start over from the first byte.
TEST_F(NetworkInstallTest, NothingOfAChangedArchiveIsUsed) {
  for (const bool new_feed : {true, false}) {
    SCOPED_TRACE(new_feed ? "a new feed" : "the same feed, another file");
    fs::remove_all(home_.path());
    fs::create_directories(home_.path());
    ReleaseHost host;
    host.set_rate(kRate);
    const std::string feed = testing::publish_release(host, "/release", release_of(3));
    const pid_t first = testing::start_driver(home_.path(), feed);
    ASSERT_TRUE(wait_for_bytes(host, kPayload / 2));
    ::kill(-first, SIGKILL);
    testing::wait_driver(first);
    host.set_rate(0);

    if (new_feed) {
      testing::publish_release(host, "/release", release_of(4));
    } else {
      // The same size, other bytes: one in the part the killed run had, one in the rest.
      std::string changed = host.served(kArchive);
      changed[changed.size() / 10] ^= 0x5a;
      changed[changed.size() * 9 / 10] ^= 0x5a;
      host.put(kArchive, changed);
    }
    const std::size_t before = host.requests_for(kArchive).size();
    const int status = install(feed);
    const auto seen = host.requests_for(kArchive);
    EXPECT_EQ(log().find("resuming ") != std::string::npos, !new_feed) << log();
    if (new_feed) {
      ASSERT_EQ(status, 0) << log();
      EXPECT_EQ(installed_plist(), "plist 4");
      EXPECT_GE(archive_bytes_sent(host, before), kPayload);
      continue;
    }
    // The feed's digest is the old file's: no file the host now has can pass it.
    EXPECT_NE(status, 0);
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_NE(log().find("installer md5 not match: "), std::string::npos) << log();
    std::size_t from_the_start = 0;
    for (std::size_t i = before; i < seen.size(); ++i) {
      from_the_start += seen[i].range && seen[i].range->starts_with("bytes=0-");
    }
    EXPECT_GE(from_the_start, 2u) << "the attempts after the mixed file start over\n" << log();
  }
}

}  // namespace
}  // namespace fetchwell
