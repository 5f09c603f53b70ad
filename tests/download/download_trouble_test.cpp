// Downloads through the trouble real networks and busy hosts give, against the loopback release
// host: connections cut every few megabytes, "try later" with and without a pause named, a host
// gone for a while or for good, and hosts that allow only one or two connections per client.
// What arrived is never fetched again, and only an outage of the limit ends a download.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "download/download.h"
#include "support/progress_recorder.h"
#include "support/quick_downloads.h"
#include "support/release_host.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::archive_bytes;
using testing::LogCapture;
using testing::PartTrouble;
using testing::ReleaseHost;
using testing::TempDir;
using Recorder = testing::ProgressRecorder<ProgressMessage>;

constexpr std::uint64_t kThreeParts = 62'914'561;
constexpr std::uint64_t kHundredMegabytes = 100'000'000;

using testing::quick_downloads;

// Body bytes the host sent for ranged requests, the probe's first piece among them.
std::uint64_t ranged_bytes(const ReleaseHost& host) {
  std::uint64_t sent = 0;
  for (const auto& request : host.requests()) {
    if (request.range) sent += request.body_bytes_sent;
  }
  return sent;
}

void expect_rising_to(const std::vector<ProgressMessage>& messages, std::uint64_t total) {
  std::uint64_t previous = 0;
  for (const auto& [role, so_far] : messages) {
    EXPECT_GE(so_far, previous);
    previous = so_far;
  }
  EXPECT_EQ(previous, total);
}

TEST(DownloadTroubleTest, WaitsOutWhatPassesAndEndsOnlyAtTheOutageLimit) {
  struct Case {
    std::string label;
    std::uint64_t size;
    std::function<void(ReleaseHost&)> arrange;              // before the download starts
    std::function<void(ReleaseHost&)> meanwhile = nullptr;  // 100 ms into it
    std::chrono::milliseconds outage = 3s;
    std::string error = "";  // empty: the archive arrives whole
    FailureKind kind = FailureKind::internal;
    std::string logged = "";
  };
  const std::vector<Case> cases = {
      {.label = "every connection cut after 4 MiB",
       .size = kThreeParts,
       .arrange = [](ReleaseHost& host) { host.set_connection_budget(4 << 20); },
       .logged = "; asking again in "},
      {.label = "503 with Retry-After: 1 for a second",
       .size = 5000,
       .arrange = [](ReleaseHost& host) { host.set_unavailable(1s, 503, 1); }},
      {.label = "429 without a pause of its own for 300 ms",
       .size = 5000,
       .arrange = [](ReleaseHost& host) { host.set_unavailable(300ms, 429); },
       .logged = " answered 429 Too Many Requests"},
      {.label = "the host gone for 1.5 s in the middle",
       .size = kThreeParts,
       .arrange =
           [](ReleaseHost& host) {
             // The last piece waits, so the host goes away while it is being fetched.
             host.set_part_trouble(plan_parts(kThreeParts).pieces[2].first,
                                   PartTrouble{400ms, std::nullopt});
           },
       .meanwhile = [](ReleaseHost& host) { host.go_away(1500ms); },
       .logged = "connection error: "},
      {.label = "the host gone past the outage limit",
       .size = kThreeParts,
       .arrange =
           [](ReleaseHost& host) {
             host.set_part_trouble(plan_parts(kThreeParts).pieces[2].first,
                                   PartTrouble{400ms, std::nullopt});
           },
       .meanwhile = [](ReleaseHost& host) { host.go_away(2500ms); },
       .outage = 1s,
       .error = " arrived for 1.0 s: ",
       .kind = FailureKind::unreachable},
      {.label = "503 past the outage limit",
       .size = 5000,
       .arrange = [](ReleaseHost& host) { host.set_unavailable(5s, 503); },
       .outage = 700ms,
       .error = " arrived for 700 ms: download error",
       .kind = FailureKind::host_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    const std::string archive = archive_bytes(c.size, 21);
    host.put("/app.zip", archive);
    c.arrange(host);
    const std::string url = host.url("/app.zip");
    ArchiveFile file(cache.path() / "app.zip", Component{"installer", "1", url, "", c.size});
    std::jthread meanwhile([&] {
      if (!c.meanwhile) return;
      std::this_thread::sleep_for(100ms);
      c.meanwhile(host);
    });
    Recorder progress;
    const auto started = std::chrono::steady_clock::now();
    auto downloaded = download_file("installer", file, HttpClient{}, progress.sender(),
                                    quick_downloads(c.outage));
    const auto took = std::chrono::steady_clock::now() - started;
    meanwhile.join();
    const auto messages = progress.finish();
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.contains(c.logged)) << logs.text();
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().find("no byte of " + url + c.error), 0u) << downloaded.error();
      EXPECT_EQ(downloaded.kind(), c.kind);
      EXPECT_LT(took, c.outage + 3s);
      // What arrived before the outage stays in place for the next attempt.
      EXPECT_EQ(file.present().size(), messages.empty() ? 0 : messages.back().second);
      continue;
    }
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_TRUE(testing::read_file(downloaded->path) == archive);
    EXPECT_LE(ranged_bytes(host), c.size + c.size / 50) << "no byte fetched twice";
    expect_rising_to(messages, c.size);
  }
}

// A host that asked for a pause gets no request before it is over.
TEST(DownloadTroubleTest, NoRequestBeforeTheRetryAfterIsOver) {
  TempDir cache;
  ReleaseHost host;
  const std::string archive = archive_bytes(5000, 22);
  host.put("/app.zip", archive);
  host.set_unavailable(1500ms, 503, 2);
  ArchiveFile file(cache.path() / "app.zip",
                   Component{"installer", "1", host.url("/app.zip"), "", 5000});
  Recorder progress;
  auto downloaded =
      download_file("installer", file, HttpClient{}, progress.sender(), quick_downloads(5s));
  ASSERT_TRUE(downloaded) << downloaded.error();
  const auto seen = host.requests();
  ASSERT_EQ(seen.size(), 2u);  // the turned-away probe, then the probe that is the archive
  EXPECT_EQ(seen[0].status, 503);
  EXPECT_EQ(seen[1].status, 206);
  EXPECT_TRUE(seen[1].body_complete);
  EXPECT_GE(seen[1].at - seen[0].at, 2s);
}

// A host that allows one or two connections per client: the connections beyond are turned away
// with 503, and the download goes on with those it allows, every byte fetched once; the
// connections kept afterwards stay within what it allows.
TEST(DownloadTroubleTest, AHostThatAllowsFewerConnectionsGetsNoMore) {
  for (const std::size_t allowed : {2u, 1u}) {
    SCOPED_TRACE(std::to_string(allowed) + " connections allowed");
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    host.set_keep_alive(true);
    host.set_max_connections(allowed);
    const std::string archive = archive_bytes(kHundredMegabytes, 23);
    host.put("/app.zip", archive);
    const std::string url = host.url("/app.zip");
    ArchiveFile file(cache.path() / "app.zip",
                     Component{"installer", "1", url, "", kHundredMegabytes});
    const DownloadSettings settings = quick_downloads(3s);
    Recorder progress;
    auto downloaded = download_file("installer", file, HttpClient{}, progress.sender(), settings);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_TRUE(testing::read_file(downloaded->path) == archive);
    EXPECT_LE(ranged_bytes(host), kHundredMegabytes + kHundredMegabytes / 50);
    expect_rising_to(progress.finish(), kHundredMegabytes);
    const std::string host_name = "127.0.0.1:" + url.substr(17, url.find('/', 17) - 17);
    // What the host serves at the moment it turns one away is the limit: the probe's connection,
    // still closing on the host's side, may make it fewer than the host's own cap.
    const auto limit = settings.hosts->limit(host_name);
    ASSERT_TRUE(limit);
    EXPECT_GE(*limit, 1u);
    EXPECT_LE(*limit, allowed);
    EXPECT_TRUE(logs.has_message(host_name + " allows " + std::to_string(*limit) +
                                 " connections; continuing with " + std::to_string(*limit)))
        << logs.text();

    // The archives after it go on on the connections it kept, no more than the host allows,
    // and none is turned away.
    EXPECT_LE(settings.hosts->kept(host_name), *limit);
    const int connections = host.connections();
    const std::size_t requests = host.requests().size();
    for (int i = 0; i < 5; ++i) {
      const std::string path = "/small" + std::to_string(i) + ".zip";
      const std::string small = archive_bytes(40'000, 30 + i);
      host.put(path, small);
      ArchiveFile next(cache.path() / path.substr(1),
                       Component{path, "1", host.url(path), "", 40'000});
      Recorder more;
      auto got = download_file(path, next, HttpClient{}, more.sender(), settings);
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(testing::read_file(got->path) == small);
    }
    EXPECT_EQ(host.connections(), connections);
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), requests + 5);
    for (std::size_t i = requests; i < seen.size(); ++i) EXPECT_EQ(seen[i].status, 206);
  }
}

}  // namespace
}  // namespace fetchwell
