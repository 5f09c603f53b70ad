#include "download/download.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "download/cache_names.h"
#include "download/digest.h"
#include "download/download_journal.h"
#include "support/progress_recorder.h"
#include "support/quick_downloads.h"
#include "support/release_host.h"
#include "support/small_tmpfs.h"
#include "support/test_support.h"
#include "support/tls_host.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::archive_bytes;
using testing::HostFault;
using testing::LogCapture;
using testing::PartTrouble;
using testing::ReleaseHost;
using testing::TempDir;
using Recorder = testing::ProgressRecorder<ProgressMessage>;

constexpr std::uint64_t kTwoParts = 52'428'801;
constexpr std::uint64_t kThreeParts = 62'914'561;

using namespace std::chrono_literals;

DownloadSettings quick(std::chrono::milliseconds outage = 3s) {
  return testing::quick_downloads(outage);
}

// Downloads `url` into `path` as a component of `size` bytes named `name` would be.
Result<DownloadedFile> fetch(const std::string& name, const std::string& url, const fs::path& path,
                             std::uint64_t size, const Sender<ProgressMessage>& progress,
                             std::optional<DigestKind> kind = std::nullopt,
                             const DownloadSettings& settings = quick()) {
  ArchiveFile file(path, Component{name, "1", url, "", size});
  return download_file(name, file, HttpClient{}, progress, settings, kind);
}

std::string md5_hex(const std::string& bytes) {
  StreamingDigest digest(DigestKind{DigestAlgorithm::kMd5, false});
  digest.update(bytes);
  return digest.finish().value();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The Range headers of every request, the probe's among them, sorted ("" for none).
std::vector<std::string> asked_ranges(const ReleaseHost& host) {
  std::vector<std::string> out;
  for (const auto& request : host.requests()) out.push_back(request.range.value_or(""));
  std::sort(out.begin(), out.end());
  return out;
}

// Every request's answer went out whole: none was dropped once its headers were in.
void expect_every_answer_read(const ReleaseHost& host) {
  for (const auto& request : host.requests()) {
    EXPECT_TRUE(request.body_complete) << request.range.value_or("no range");
  }
}

// The Range values that fetch `plan`'s first `count` pieces (all of them by default), sorted.
std::vector<std::string> piece_ranges(const PartPlan& plan,
                                      std::size_t count = std::numeric_limits<std::size_t>::max()) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(count, plan.pieces.size()); ++i) {
    out.push_back("bytes=" + std::to_string(plan.pieces[i].first) + "-" +
                  std::to_string(plan.pieces[i].last));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The values sent for one download: every one under `name`, the first what was on disk (none
// here), then rising, ending at `total`.
void expect_progress_up_to(const std::vector<ProgressMessage>& messages, const std::string& name,
                           std::uint64_t total) {
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), (ProgressMessage{name, 0}));
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i < messages.size(); ++i) {
    const auto& [who, so_far] = messages[i];
    EXPECT_EQ(who, name);
    EXPECT_GT(so_far, previous);
    previous = so_far;
  }
  EXPECT_EQ(previous, total);
}

TEST(DownloadPlanTest, SplitsLargeArchivesIntoPiecesInFileOrderThatShrinkAtTheEnd) {
  constexpr std::uint64_t kFull = kMaxPiece;
  struct Case {
    std::uint64_t size;
    std::uint64_t parts;
    std::uint64_t part_size;
    std::vector<std::uint64_t> leading;  // the sizes of the first pieces
  };
  const std::vector<Case> cases = {
      {1, 1, 1, {1}},
      {52'428'800, 1, 52'428'800, {52'428'800}},
      {52'428'801,
       2,
       26'214'401,
       {kFull, kFull, 9'437'185, 4'718'592, 2'359'296, 1'179'648, 1'179'648}},
      {62'914'560, 2, 31'457'280, {kFull, kFull, 14'680'064, 7'340'032}},
      {62'914'561, 3, 20'971'521, {kFull, 15'379'115, 10'252'744}},
      {94'371'840, 3, 31'457'280, {kFull, kFull, kFull, 14'680'064}},
      {94'371'841, 4, 23'592'961, {kFull, kFull, 15'204'353, 11'403'264}},
      {314'572'800, 4, 78'643'200, {kFull, kFull, kFull, kFull}},
      {1'000'000'000'001, 4, 250'000'000'001, {kFull, kFull, kFull, kFull}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    const PartPlan plan = plan_parts(c.size);
    EXPECT_EQ(plan.parts, c.parts);
    EXPECT_EQ(plan.part_size, c.part_size);
    ASSERT_GE(plan.pieces.size(), c.leading.size());
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
      const PartRange piece = plan.pieces[i];
      const std::uint64_t length = piece.last + 1 - piece.first;
      ASSERT_EQ(piece.first, next) << "piece " << i;
      if (i < c.leading.size()) {
        EXPECT_EQ(length, c.leading[i]) << "piece " << i;
      }
      if (c.parts > 1) {
        EXPECT_GE(length, kMinPiece) << "piece " << i;
        EXPECT_LE(length, kMaxPiece) << "piece " << i;
      }
      // The connections' last pieces are small, so they all end at about the same time.
      if (c.parts > 1 && i + c.parts >= plan.pieces.size()) {
        EXPECT_LT(length, 2 * kMinPiece) << "piece " << i;
      }
      next = piece.last + 1;
    }
    EXPECT_EQ(next, c.size);
  }
}

TEST(DownloadFileTest, FetchesArchivesOfEverySizeIntoOneFile) {
  struct Case {
    std::uint64_t size;
    std::vector<std::string> ranges;  // what the requests asked for, the probe's first
    std::string plan_line;
  };
  const std::vector<Case> cases = {
      // Without a size there is nothing to split: one plain request.
      {0, {""}, "parts is: 1, part_size is: 0"},
      // A one-byte archive is asked for without a range.
      {1, {""}, "parts is: 1, part_size is: 1"},
      // A file smaller than a piece is the probe alone.
      {5000, {"bytes=0-4999"}, "parts is: 1, part_size is: 5000"},
      // The probe's first piece, then two connections taking the plan's pieces in turn.
      {kTwoParts, piece_ranges(plan_parts(kTwoParts)), "parts is: 2, part_size is: 26214401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    const std::string archive = archive_bytes(c.size);
    host.put("/dl/Plugin.ZIP", archive);
    // A longer file left by an earlier attempt must not survive past the new end.
    testing::write_file(cache.path() / "plugin.zip", std::string(5010, 'z'));

    Recorder progress;
    const std::string url = host.url("/dl/Plugin.ZIP?sig=1");
    auto path = fetch("plugin", url, cache.path() / "plugin.zip", c.size, progress.sender());

    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->path, (cache.path() / "plugin.zip").string());
    EXPECT_TRUE(testing::read_file(path->path) == archive);
    const auto first =
        c.size > 1 ? piece_ranges(plan_parts(c.size), 1) : std::vector<std::string>{};
    EXPECT_EQ(host.requests().front().range,
              first.empty() ? std::nullopt : std::optional<std::string>(first[0]));
    EXPECT_EQ(asked_ranges(host), c.ranges);
    // Every byte was asked for once.
    EXPECT_EQ(host.body_bytes_sent(), c.size);
    expect_every_answer_read(host);
    expect_progress_up_to(progress.finish(), "plugin", c.size);
    EXPECT_TRUE(logs.has_message("start download plugin to " + log::quoted(path->path)));
    EXPECT_TRUE(
        logs.has_message(url + " total_size is: " + std::to_string(c.size) + ", " + c.plan_line));
  }
}

// Each connection takes its next piece on the connection it already has, as a host that keeps
// connections allows: no new handshake and no new slow start per piece. The probe's connection
// goes on with pieces of its own.
TEST(DownloadFileTest, EachConnectionKeepsItsConnectionForItsNextPiece) {
  constexpr std::uint64_t kFourParts = 94'371'841;
  TempDir cache;
  ReleaseHost host;
  host.set_keep_alive(true);
  const std::string archive = archive_bytes(kFourParts, 4);
  host.put("/app.zip", archive);
  Recorder progress;
  auto path = fetch("installer", host.url("/app.zip"), cache.path() / "app.zip", kFourParts,
                    progress.sender());
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(testing::read_file(path->path) == archive);

  const PartPlan plan = plan_parts(kFourParts);
  ASSERT_EQ(plan.parts, 4u);
  ASSERT_GT(plan.pieces.size(), 2 * plan.parts);
  EXPECT_EQ(asked_ranges(host), piece_ranges(plan));
  const auto seen = host.requests();
  std::set<int> connections;
  std::size_t on_the_probes = 0;
  for (const auto& request : seen) {
    connections.insert(request.connection);
    on_the_probes += request.connection == seen.front().connection;
  }
  EXPECT_EQ(connections.size(), plan.parts);
  EXPECT_EQ(host.connections(), static_cast<int>(plan.parts));
  EXPECT_GT(on_the_probes, 1u);
  EXPECT_EQ(host.body_bytes_sent(), kFourParts);
  expect_every_answer_read(host);
}

// The probe is the first piece: whatever the host does with ranges, it is one request that is
// read to its end, no byte is asked for twice, and an archive no larger than a piece takes no
// other request.
TEST(DownloadFileTest, TheFirstPieceRidesOnTheProbe) {
  struct Case {
    std::string label;
    std::uint64_t size;
    HostFault fault;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"a small archive", 5000, HostFault::kNone, 1},
      {"a small archive, ranges ignored", 5000, HostFault::kIgnoreRange, 1},
      {"a small archive without Content-Length", 5000, HostFault::kChunked, 1},
      {"an archive of one piece", kSinglePartLimit, HostFault::kNone, 1},
      {"a split archive", kTwoParts, HostFault::kNone, plan_parts(kTwoParts).pieces.size()},
      // The answer to the probe is the whole archive, read to its end on one connection.
      {"a split archive, ranges ignored", kTwoParts, HostFault::kIgnoreRange, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir cache;
    ReleaseHost host;
    const std::string archive = archive_bytes(c.size, 2);
    host.put("/app.zip", archive);
    host.set_fault(c.fault);
    Recorder progress;
    auto path = fetch("installer", host.url("/app.zip"), cache.path() / "app.zip", c.size,
                      progress.sender());
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(testing::read_file(path->path) == archive);
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen.front().range, piece_ranges(plan_parts(c.size), 1).front());
    EXPECT_EQ(seen.front().status, c.fault == HostFault::kIgnoreRange ? 200 : 206);
    EXPECT_EQ(host.body_bytes_sent(), c.size);
    expect_every_answer_read(host);
    expect_progress_up_to(progress.finish(), "installer", c.size);
  }
}

// The archives of one installation share their host's connections: a download that ends hands
// its connection on, so archives one after another take one connection between them, and
// archives side by side take no more than are in flight at once. One request each, every byte
// asked for once.
TEST(DownloadFileTest, ArchivesOfOneHostShareItsConnections) {
  struct Case {
    std::string label;
    std::size_t at_once;  // downloads in flight together
    bool keep_alive;      // the host keeps connections
    int connections;      // at most
  };
  constexpr std::size_t kArchives = 40;
  const std::vector<Case> cases = {
      {"one after another", 1, true, 1},
      {"eight side by side", 8, true, 8},
      // A host that closes every connection gets a new one per request, and nothing breaks.
      {"a host that keeps no connection", 4, false, static_cast<int>(kArchives)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir cache;
    ReleaseHost host;
    host.set_keep_alive(c.keep_alive);
    std::vector<std::string> archives;
    for (std::size_t i = 0; i < kArchives; ++i) {
      archives.push_back(archive_bytes(50'000 + i, static_cast<std::uint32_t>(i)));
      host.put("/c" + std::to_string(i) + ".zip", archives.back());
    }
    const DownloadSettings settings = quick();
    std::atomic<std::size_t> next{0};
    std::vector<std::string> errors(kArchives);
    {
      std::vector<std::jthread> tasks;
      for (std::size_t t = 0; t < c.at_once; ++t) {
        tasks.emplace_back([&] {
          Recorder progress;
          for (std::size_t i; (i = next++) < kArchives;) {
            const std::string name = "c" + std::to_string(i) + ".zip";
            auto path = fetch(name, host.url("/" + name), cache.path() / name, archives[i].size(),
                              progress.sender(), std::nullopt, settings);
            if (!path) {
              errors[i] = path.error();
            } else if (testing::read_file(path->path) != archives[i]) {
              errors[i] = "wrong bytes";
            }
          }
        });
      }
    }
    for (std::size_t i = 0; i < kArchives; ++i) EXPECT_EQ(errors[i], "") << "archive " << i;
    EXPECT_EQ(host.requests().size(), kArchives);
    EXPECT_LE(host.connections(), c.connections);
    std::uint64_t total = 0;
    for (const auto& archive : archives) total += archive.size();
    EXPECT_EQ(host.body_bytes_sent(), total);
    expect_every_answer_read(host);
  }
}

// Over TLS too: archives one after another go on on the one connection that the first opened,
// with no new handshake each.
TEST(DownloadFileTest, ArchivesOverTlsShareOneConnection) {
  constexpr std::size_t kArchives = 10;
  testing::TlsHost host("IP:127.0.0.1");
  std::mutex mutex;
  std::set<int> ports;  // the client's end of each connection the host served
  std::size_t requests = 0;
  std::vector<std::string> archives;
  for (std::size_t i = 0; i < kArchives; ++i) {
    archives.push_back(archive_bytes(20'000 + i, static_cast<std::uint32_t>(i)));
  }
  host.server().Get(R"(/c(\d+)\.zip)", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      ports.insert(req.remote_port);
      ++requests;
    }
    res.set_content(archives.at(std::stoul(req.matches[1])), "application/octet-stream");
  });
  host.server().set_keep_alive_max_count(kArchives);
  host.start();
  TempDir cache;
  HttpClient client;
  client.ca_file = host.ca_file().string();
  const DownloadSettings settings = quick();
  for (std::size_t i = 0; i < kArchives; ++i) {
    const std::string name = "c" + std::to_string(i) + ".zip";
    ArchiveFile file(cache.path() / name,
                     Component{name, "1", host.url("/" + name), "", archives[i].size()});
    Recorder progress;
    auto path = download_file(name, file, client, progress.sender(), settings);
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(testing::read_file(path->path) == archives[i]);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(requests, kArchives);
  EXPECT_EQ(ports.size(), 1u);
}

// A host that closes each connection after its answer: every archive needs a new connection,
// and its handshake resumes the session that the first connection made instead of a full
// handshake. The archives after the first are in flight together, so most of their connections
// are opened by transfers that never met the host: the session reaches them through what every
// transfer of the process shares, not through a kept connection's memory. Other hosts were met
// before (a feed's, a mirror's), so this host's session is not the first one stored.
TEST(DownloadFileTest, NewConnectionsResumeTheTlsSession) {
  constexpr std::size_t kOtherHosts = 6;
  constexpr std::size_t kTogether = 3;
  constexpr std::size_t kArchives = 1 + kTogether;
  testing::TlsHost host("IP:127.0.0.1");
  struct Served {
    int port;  // the client's end of the connection
    bool resumed;
  };
  std::mutex mutex;
  std::condition_variable all_in;
  std::vector<Served> served;
  std::vector<std::string> archives;
  for (std::size_t i = 0; i < kArchives; ++i) {
    archives.push_back(archive_bytes(30'000 + i, static_cast<std::uint32_t>(i + 40)));
  }
  host.server().Get(R"(/r(\d+)\.zip)", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex);
    served.push_back({req.remote_port, req.ssl != nullptr && SSL_session_reused(req.ssl) == 1});
    // The archives after the first are answered only once all of them are asking, each on a
    // connection of its own at the same time.
    if (served.size() > 1) {
      all_in.notify_all();
      all_in.wait_for(lock, 20s, [&] { return served.size() == kArchives; });
    }
    res.set_content(archives.at(std::stoul(req.matches[1])), "application/octet-stream");
  });
  host.server().set_keep_alive_max_count(1);
  // A client spends a session on its first resumption, so a connection that writes its hello
  // after another one's resumption has offered the same session makes a full handshake (one
  // round trip more); which one does so would depend on timing alone. The handshakes after the
  // first go on only once every connection of those in flight together has said hello.
  struct Hellos {
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t count = 0;
  } hellos;
  SSL_CTX_set_client_hello_cb(
      host.server().ssl_context(),
      [](SSL*, int*, void* arg) -> int {
        auto& h = *static_cast<Hellos*>(arg);
        std::unique_lock lock(h.mutex);
        if (++h.count > 1) {
          h.all_in.notify_all();
          h.all_in.wait_for(lock, 20s, [&] { return h.count == kArchives; });
        }
        return SSL_CLIENT_HELLO_SUCCESS;
      },
      &hellos);
  host.start();
  TempDir cache;
  HttpClient client;
  client.ca_file = host.ca_file().string();
  const DownloadSettings settings = quick();
  std::vector<std::string> errors(kArchives);
  auto download = [&](std::size_t i) {
    const std::string name = "r" + std::to_string(i) + ".zip";
    ArchiveFile file(cache.path() / name,
                     Component{name, "1", host.url("/" + name), "", archives[i].size()});
    Recorder progress;
    auto path = download_file(name, file, client, progress.sender(), settings);
    if (!path) {
      errors[i] = path.error();
    } else if (testing::read_file(path->path) != archives[i]) {
      errors[i] = "wrong bytes";
    }
  };
  for (std::size_t i = 0; i < kOtherHosts; ++i) {
    testing::TlsHost other("IP:127.0.0.1");
    other.server().Get("/other.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(archives[0], "application/octet-stream");
    });
    other.server().set_keep_alive_max_count(1);
    other.start();
    HttpClient other_client;
    other_client.ca_file = other.ca_file().string();
    const std::string name = "other" + std::to_string(i) + ".zip";
    ArchiveFile file(cache.path() / name,
                     Component{name, "1", other.url("/other.zip"), "", archives[0].size()});
    Recorder progress;
    auto path = download_file(name, file, other_client, progress.sender(), settings);
    ASSERT_TRUE(path) << path.error();
  }
  download(0);
  {
    std::vector<std::jthread> together;
    for (std::size_t i = 1; i < kArchives; ++i) together.emplace_back(download, i);
  }
  for (std::size_t i = 0; i < kArchives; ++i) EXPECT_EQ(errors[i], "") << "archive " << i;
  std::lock_guard lock(mutex);
  ASSERT_EQ(served.size(), kArchives);
  std::set<int> ports;
  for (const Served& s : served) ports.insert(s.port);
  EXPECT_EQ(ports.size(), kArchives) << "each archive should have come on a connection of its own";
  EXPECT_FALSE(served[0].resumed) << "the first connection has no session to resume";
  for (std::size_t i = 1; i < kArchives; ++i) {
    EXPECT_TRUE(served[i].resumed) << "connection " << i << " made a full handshake";
  }
}

TEST(DownloadFileTest, FailuresBeforeTheFileLeaveNothingBehind) {
  struct Case {
    std::string label;
    std::string url;
    std::string error;
    std::size_t requests;
    std::string logged;  // a line the failure leaves in the log, if any
  };
  ReleaseHost host;
  host.put("/dl/app.zip", archive_bytes(100));
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  const std::vector<Case> cases = {
      {"probe answered 404", host.url("/dl/missing.zip"), "download error", 1,
       host.url("/dl/missing.zip") + " answered 404 Not Found"},
      {"probe not sent", refused + "/dl/app.zip", refused + "/dl/app.zip", 0, ""},
      {"path ends with /", host.url("/dl/"), "no file name in the archive address", 0, ""},
      {"last segment .", host.url("/dl/."), "no file name in the archive address", 0, ""},
      {"last segment ..", host.url("/dl/.."), "no file name in the archive address", 0, ""},
      {"no address", "dl/app.zip", "invalid archive address", 0, ""},
  };
  std::size_t requests_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture logs;
    TempDir root;
    fs::create_directory(root.path() / "cache");
    Recorder progress;
    // The file is named the way the installation names it.
    const std::string name = cache_file_names({Component{"plugin", "1", c.url, "", 100}}).front();
    const fs::path file = root.path() / "cache" / name;
    auto path = fetch("plugin", c.url, file, 100, progress.sender(), std::nullopt, quick(300ms));
    ASSERT_FALSE(path);
    EXPECT_NE(path.error().find(c.error), std::string::npos) << path.error();
    EXPECT_EQ(entries(root.path()), std::vector<std::string>{"cache"});
    EXPECT_TRUE(entries(root.path() / "cache").empty());
    EXPECT_EQ(host.requests().size() - requests_before, c.requests);
    requests_before = host.requests().size();
    // Only the count the attempt starts from, none: nothing arrived.
    const auto told = progress.finish();
    EXPECT_LE(told.size(), 1u);
    for (const auto& [who, bytes] : told) EXPECT_EQ(bytes, 0u) << who;
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.has_message(c.logged)) << logs.text();
    }
  }
}

// The three connections' first pieces break off at different moments: each is asked for again
// from its first missing byte, after a pause that the log names, every byte arrives once, and the
// count of bytes in place only grows.
TEST(DownloadFileTest, ABrokenPieceGoesOnWhereItStopped) {
  LogCapture logs;
  TempDir cache;
  ReleaseHost host;
  const std::string archive = archive_bytes(kThreeParts);
  host.put("/app.zip", archive);
  const PartPlan plan = plan_parts(kThreeParts);
  ASSERT_EQ(plan.parts, 3u);
  const PartRange first = plan.pieces[0];
  const PartRange middle = plan.pieces[1];
  const PartRange last = plan.pieces[2];
  // Piece 2 breaks at once, piece 1 finishes after that, piece 0 breaks last.
  constexpr std::uint64_t kFirstKept = 1 << 20;
  constexpr std::uint64_t kLastKept = 1000;
  host.set_part_trouble(first.first, PartTrouble{std::chrono::milliseconds(400), kFirstKept});
  host.set_part_trouble(middle.first, PartTrouble{std::chrono::milliseconds(200), {}});
  host.set_part_trouble(last.first, PartTrouble{std::chrono::milliseconds(0), kLastKept});

  Recorder progress;
  const std::string url = host.url("/app.zip");
  auto path = fetch("installer", url, cache.path() / "app.zip", kThreeParts, progress.sender());
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(testing::read_file(path->path) == archive);

  std::vector<std::string> asked = piece_ranges(plan);
  for (const PartRange rest : {PartRange{first.first + kFirstKept, first.last},
                               PartRange{last.first + kLastKept, last.last}}) {
    asked.push_back("bytes=" + std::to_string(rest.first) + "-" + std::to_string(rest.last));
    EXPECT_TRUE(logs.contains(url + " bytes " + std::to_string(rest.first) + "-" +
                              std::to_string(rest.last) + ": "))
        << logs.text();
  }
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked_ranges(host), asked);
  std::uint64_t ranged_bytes = 0;
  for (const auto& request : host.requests()) {
    if (request.range) ranged_bytes += request.body_bytes_sent;
  }
  EXPECT_EQ(ranged_bytes, kThreeParts);
  EXPECT_TRUE(logs.contains("; asking again in "));
  expect_progress_up_to(progress.finish(), "installer", kThreeParts);
}

TEST(DownloadFileTest, MisbehavingHostsGiveTheRightFileOrAnError) {
  struct Case {
    std::string label;
    HostFault fault;
    std::uint64_t size;
    std::vector<std::string> ranges;  // asked for, the probe's among them ("" for none)
    std::string error;                // empty: the file must be the archive
  };
  // The probe's first piece, then nothing more by ranges.
  const std::string first_piece = piece_ranges(plan_parts(kTwoParts), 1).front();
  std::vector<std::string> short_ranges;
  for (std::uint64_t first = 0;; first += std::max<std::uint64_t>(1, (5000 - first) / 2)) {
    short_ranges.push_back("bytes=" + std::to_string(first) + "-4999");
    if (first == 4999) break;
  }
  std::sort(short_ranges.begin(), short_ranges.end());
  const std::vector<Case> cases = {
      // The probe's answer is the whole archive, read to its end.
      {"ranges ignored, two parts", HostFault::kIgnoreRange, kTwoParts, {first_piece}, ""},
      {"ranges ignored, one part", HostFault::kIgnoreRange, 5000, {"bytes=0-4999"}, ""},
      // Another range is no use: nothing of it is written, and one plain request follows.
      {"other range sent, two parts", HostFault::kWrongRange, kTwoParts, {"", first_piece}, ""},
      {"other range sent, one part", HostFault::kWrongRange, 5000, {"", "bytes=0-4999"}, ""},
      // The Content-Range names the size.
      {"no Content-Length", HostFault::kChunked, 5000, {"bytes=0-4999"}, ""},
      // Each answer brings half of what was asked for, and the last byte never comes.
      {"range ends short", HostFault::kShortRange, 5000, short_ranges,
       "part 4999-4999 of {url} ended after 0 bytes"},
      {"range runs long",
       HostFault::kLongRange,
       5000,
       {"bytes=0-4999"},
       "the host sent more than part 0-4999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir cache;
    ReleaseHost host;
    const std::string archive = archive_bytes(c.size, 7);
    host.put("/app.zip", archive);
    host.set_fault(c.fault);
    Recorder progress;
    auto path = fetch("installer", host.url("/app.zip"), cache.path() / "app.zip", c.size,
                      progress.sender(), std::nullopt, quick(1s));
    const auto messages = progress.finish();
    // A range asked for again and again after the same trouble is listed once.
    auto ranges = asked_ranges(host);
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    EXPECT_EQ(ranges, c.ranges);
    // The plain request is the last resort: it comes once, after every ranged one.
    const auto seen = host.requests();
    ASSERT_FALSE(seen.empty());
    const auto plain = std::count_if(seen.begin() + 1, seen.end(),
                                     [](const auto& request) { return !request.range; });
    if (plain > 0) {
      EXPECT_EQ(plain, 1);
      EXPECT_FALSE(seen.back().range) << *seen.back().range;
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(path);
      std::string error = c.error;
      if (auto at = error.find("{url}"); at != std::string::npos) {
        error.replace(at, 5, host.url("/app.zip"));
      }
      EXPECT_NE(path.error().find(error), std::string::npos) << path.error();
      continue;
    }
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(testing::read_file(path->path) == archive);
    expect_progress_up_to(messages, "installer", c.size);
  }
}

TEST(DownloadFileTest, AClosedProgressChannelEndsTheDownload) {
  TempDir cache;
  ReleaseHost host;
  host.put("/app.zip", archive_bytes(kTwoParts));
  auto [sender, receiver] = make_channel<ProgressMessage>(kByteCountCapacity);
  // The reader takes one message and goes away, as a progress reporter that ended would.
  std::jthread reader([receiver = std::move(receiver)]() mutable { receiver.recv(); });

  auto path = fetch("installer", host.url("/app.zip"), cache.path() / "app.zip", kTwoParts, sender);
  sender.reset();
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().find("progress channel is closed"), std::string::npos) << path.error();
  for (const auto& request : host.requests()) EXPECT_FALSE(request.body_complete);
}

// A name in the cache that is a link, symbolic or hard, goes as a name and the archive arrives
// in a file of its own: the file it pointed at keeps every byte, also when the link comes with
// a journal that claims bytes in place. A missing cache folder is not made.
TEST(DownloadFileTest, TheFileIsOnlyEverCreatedInsideTheCacheFolder) {
  enum class Planted { kNothing, kSymlink, kHardLink };
  struct Case {
    std::string label;
    bool folder_exists;
    Planted planted;
    bool with_journal;  // the journal says the link's first bytes are the archive's
  };
  const std::vector<Case> cases = {
      {"missing cache folder", false, Planted::kNothing, false},
      {"link in the cache folder", true, Planted::kSymlink, false},
      {"hard link in the cache folder", true, Planted::kHardLink, false},
      {"hard link with a journal that matches", true, Planted::kHardLink, true},
      {"link with a journal that matches", true, Planted::kSymlink, true},
  };
  constexpr std::uint64_t kSize = 5000;
  const std::string archive = archive_bytes(kSize);
  ReleaseHost host;
  host.put("/app.zip", archive);
  const std::string victim_bytes = "keep me, every byte of me" + std::string(6000, 'k');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    const fs::path cache = root.path() / "cache";
    const fs::path victim = root.path() / "victim";
    testing::write_file(victim, victim_bytes);
    if (c.folder_exists) fs::create_directory(cache);
    const fs::path path = cache / "app.zip";
    if (c.planted == Planted::kSymlink) fs::create_symlink(victim, path);
    if (c.planted == Planted::kHardLink) fs::create_hard_link(victim, path);
    std::optional<DownloadJournal> kept;
    if (c.with_journal) kept = DownloadJournal{host.url("/app.zip"), kSize, "", "", {{0, 999}}};
    ArchiveFile file(path, Component{"installer", "1", host.url("/app.zip"), "", kSize}, kept);

    Recorder progress;
    auto downloaded = download_file("installer", file, HttpClient{}, progress.sender(), quick());

    EXPECT_EQ(testing::read_file(victim), victim_bytes);
    EXPECT_EQ(fs::hard_link_count(victim), 1u);
    if (!c.folder_exists) {
      ASSERT_FALSE(downloaded);
      EXPECT_NE(downloaded.error().find("failed to create " + path.string()), std::string::npos)
          << downloaded.error();
      EXPECT_FALSE(fs::exists(cache));
      continue;
    }
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(testing::read_file(path), archive);
  }
}

// A validator with a line break, however it came in, never goes out as a header of its own.
TEST(DownloadFileTest, AValidatorWithALineBreakSendsNoHeaderOfItsOwn) {
  constexpr std::uint64_t kSize = 5000;
  const std::string archive = archive_bytes(kSize);
  ReleaseHost host;
  host.put("/app.zip", archive);
  TempDir cache;
  const fs::path path = cache.path() / "app.zip";
  testing::write_file(path, archive.substr(0, 1000));
  const std::string url = host.url("/app.zip");
  const DownloadJournal kept{url, kSize, "", "\"v1\"\r\nX-Injected: yes", {{0, 999}}};
  ArchiveFile file(path, Component{"installer", "1", url, "", kSize}, kept);

  Recorder progress;
  auto downloaded = download_file("installer", file, HttpClient{}, progress.sender(), quick());

  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(testing::read_file(path), archive);
  ASSERT_FALSE(host.requests().empty());
  for (const auto& request : host.requests()) {
    for (const auto& name : request.header_names) EXPECT_NE(name, "x-injected");
    EXPECT_FALSE(request.if_range) << *request.if_range;
  }
}

// A host that sends more than the feed states, in every way a download can receive it: the
// file never grows past the stated size, and the download ends at the first byte too many.
TEST(DownloadFileTest, NeverGrowsPastTheSizeTheFeedStates) {
  constexpr std::uint64_t kSize = 5000;
  const std::string archive = archive_bytes(kSize, 3);
  using testing::Endless;
  using testing::Reply;
  struct Case {
    std::string label;
    std::vector<Reply> replies;  // per download started; the other requests take the current one
    HostFault fault;
    std::uint64_t stated;
    std::string error;  // after the address; empty: the archive arrives whole
  };
  const std::vector<Case> cases = {
      {"endless body announcing a terabyte",
       {{200, archive, Endless::kAnnounced}},
       HostFault::kIgnoreRange,
       kSize,
       " announces 1099511627776 bytes, more than the 5000 bytes the feed states"},
      {"endless body without Content-Length",
       {{200, archive, Endless::kChunked}},
       HostFault::kIgnoreRange,
       kSize,
       " sent more than the 5000 bytes the feed states"},
      {"endless body after a bad Content-Range",
       {{200, archive}, {200, archive, Endless::kChunked}},
       HostFault::kWrongRange,
       kSize,
       " sent more than the 5000 bytes the feed states"},
      {"an archive larger than stated, announced by its range",
       {{200, archive}},
       HostFault::kNone,
       kSize - 1,
       " announces 5000 bytes, more than the 4999 bytes the feed states"},
      {"an archive larger than stated, announced by its range only",
       {{200, archive}},
       HostFault::kChunked,
       kSize - 1,
       " announces 5000 bytes, more than the 4999 bytes the feed states"},
      {"an archive larger than stated, announced by its length",
       {{200, archive}},
       HostFault::kIgnoreRange,
       kSize - 1,
       " announces 5000 bytes, more than the 4999 bytes the feed states"},
      {"an archive smaller than stated is the digest's business",
       {{200, archive}},
       HostFault::kNone,
       kSize + 1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir cache;
    ReleaseHost host;
    host.put("/app.zip", c.replies);
    host.set_fault(c.fault);
    Recorder progress;
    const fs::path file = cache.path() / "app.zip";
    auto path = fetch("installer", host.url("/app.zip"), file, c.stated, progress.sender());
    const auto messages = progress.finish();
    if (c.error.empty()) {
      ASSERT_TRUE(path) << path.error();
      EXPECT_TRUE(testing::read_file(file) == archive);
      continue;
    }
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), host.url("/app.zip") + c.error);
    if (fs::exists(file)) {
      EXPECT_LE(fs::file_size(file), c.stated);
    }
    if (!messages.empty()) {
      EXPECT_LE(messages.back().second, c.stated);
    }
  }
}

// The digest computed while the bytes arrive is the one computed from the file afterwards, in
// every way a download can fill its file.
TEST(DownloadDigestTest, EqualsTheDigestOfTheFinishedFile) {
  constexpr DigestKind kMd5{DigestAlgorithm::kMd5, false};
  constexpr DigestKind kSha512{DigestAlgorithm::kSha512, true};
  struct Case {
    std::string label;
    std::uint64_t size;
    DigestKind kind;
    HostFault fault;
    std::optional<PartTrouble> second_piece;  // trouble for the piece after the first
    bool refetched;  // the plain request after ignored ranges gets other bytes than the probe
  };
  const std::vector<Case> cases = {
      {"three ranges", kThreeParts, kSha512, HostFault::kNone, std::nullopt, false},
      {"two ranges", kTwoParts, kMd5, HostFault::kNone, std::nullopt, false},
      {"a single request", 5000, kMd5, HostFault::kNone, std::nullopt, false},
      {"a one-byte archive", 1, kSha512, HostFault::kNone, std::nullopt, false},
      {"no Content-Length, one plain request", 300'000, kSha512, HostFault::kChunked, std::nullopt,
       false},
      {"ranges ignored: the probe's answer is the archive", kTwoParts, kSha512,
       HostFault::kIgnoreRange, std::nullopt, false},
      // The probe's answer is no use: the plain request that follows fills the file.
      {"another range sent, then one plain request", kTwoParts, kSha512, HostFault::kWrongRange,
       std::nullopt, true},
      // The first piece is written and hashed before the second finds its range ignored: the
      // plain request that follows starts the file and the digest over.
      {"the second range ignored after the first arrived", kTwoParts, kMd5, HostFault::kNone,
       PartTrouble{std::chrono::milliseconds(300), std::nullopt, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir cache;
    ReleaseHost host;
    const std::string archive = archive_bytes(c.size, 5);
    if (c.refetched) {
      host.put("/app.zip",
               {testing::Reply{200, archive_bytes(c.size, 6)}, testing::Reply{200, archive}});
    } else {
      host.put("/app.zip", archive);
    }
    host.set_fault(c.fault);
    if (c.second_piece) {
      host.set_part_trouble(plan_parts(c.size).pieces.at(1).first, *c.second_piece);
    }
    Recorder progress;
    const fs::path path = cache.path() / "app.zip";
    auto file = fetch("installer", host.url("/app.zip"), path, c.size, progress.sender(), c.kind);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(testing::read_file(path) == archive);
    const auto afterwards = c.kind == kMd5 ? calc_md5(path, false) : calc_sha512(path, true);
    ASSERT_TRUE(afterwards);
    EXPECT_EQ(file->digest, afterwards.value());
  }
}

// A file started over (its bytes were wrong) fills anew: nothing of the old bytes, nor of the
// old download's digest, reaches the new digest.
TEST(DownloadDigestTest, AFileStartedOverDigestsOnlyItsNewBytes) {
  TempDir cache;
  ReleaseHost host;
  const std::string broken = archive_bytes(kThreeParts, 8);
  const std::string good = archive_bytes(kThreeParts, 9);
  host.put("/app.zip", {testing::Reply{200, broken}, testing::Reply{200, good}});
  const fs::path path = cache.path() / "app.zip";
  const DigestKind kind{DigestAlgorithm::kSha512, true};
  ArchiveFile file(path, Component{"installer", "1", host.url("/app.zip"), "", kThreeParts});

  Recorder progress;
  auto first = download_file("installer", file, HttpClient{}, progress.sender(), quick(), kind);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->digest, calc_sha512(path, true).value());
  ASSERT_TRUE(file.start_over());
  auto second = download_file("installer", file, HttpClient{}, progress.sender(), quick(), kind);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(testing::read_file(path) == good);
  EXPECT_EQ(second->digest, calc_sha512(path, true).value());
}

// A file with bytes in place from an earlier run: only the rest is asked for, each request naming
// the file as it was (If-Range), and a host whose file changed meanwhile (another validator, or
// another size) makes it start over from byte 0. Without either nothing can tell, and the digest
// is what catches a changed file.
TEST(DownloadResumeTest, AsksOnlyForWhatIsMissingOfTheSameFile) {
  constexpr std::uint64_t kSize = kTwoParts;
  constexpr std::uint64_t kKept = 20'000'000;
  const std::string old_file = archive_bytes(kSize, 11);
  const std::string new_file = archive_bytes(kSize, 12);
  const std::string shorter_file = archive_bytes(kSize - 10, 13);
  const DigestKind kind{DigestAlgorithm::kMd5, false};
  struct Case {
    std::string label;
    std::string kept_validator;  // what the journal says the host called the file
    std::string etag;            // what the host calls it now
    const std::string* served;   // the file the host serves now
    bool started_over;
  };
  const std::vector<Case> cases = {
      {"the same file", "\"v1\"", "\"v1\"", &old_file, false},
      {"a changed file", "\"v1\"", "\"v2\"", &new_file, true},
      {"no validator, the same file", "", "", &old_file, false},
      {"no validator, a changed file", "", "", &new_file, false},
      {"no validator, a file of another size", "", "", &shorter_file, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    const std::string& served = *c.served;
    const bool changed = c.served != &old_file;
    host.put("/app.zip", {testing::Reply{200, served, testing::Endless::kNo, c.etag, ""}});
    const fs::path path = cache.path() / "app.zip";
    testing::write_file(path, old_file.substr(0, kKept));
    const std::string url = host.url("/app.zip");
    const DownloadJournal kept{url, kSize, "", c.kept_validator, {PartRange{0, kKept - 1}}};
    ArchiveFile file(path, Component{"installer", "1", url, "", kSize}, kept);

    Recorder progress;
    auto downloaded =
        download_file("installer", file, HttpClient{}, progress.sender(), quick(), kind);
    ASSERT_TRUE(downloaded) << downloaded.error();
    const auto messages = progress.finish();
    const auto seen = host.requests();
    ASSERT_FALSE(seen.empty());
    // No probe first: the requests ask at once for the rest, the kept file named; a probe comes
    // only once the file changed, and the new file is named after it.
    const auto probe =
        std::find_if(seen.begin(), seen.end(), [](auto& r) { return testing::starts_download(r); });
    EXPECT_EQ(probe != seen.end(), c.started_over);
    for (auto request = seen.begin(); request != seen.end(); ++request) {
      if (request == probe) continue;
      const bool before_probe = request < probe;
      EXPECT_EQ(request->if_range.value_or(""), before_probe ? c.kept_validator : c.etag);
      if (before_probe) {
        EXPECT_GE(std::stoull(request->range->substr(6)), kKept) << *request->range;
      }
    }
    const std::string on_disk = testing::read_file(path);
    const bool digest_matches = downloaded->digest == md5_hex(served);
    EXPECT_EQ(digest_matches, !changed || c.started_over);
    EXPECT_EQ(downloaded->digest, md5_hex(on_disk));
    // The bytes in place count from the start; a file started over counts from 0 again.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().second, kKept);
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(), [](auto& m) { return m.second == 0; }),
        c.started_over ? 1 : 0);
    EXPECT_EQ(messages.back().second, served.size());
    EXPECT_EQ(logs.contains(url + " changed on the host"), c.started_over);
    if (!c.started_over) {
      std::uint64_t sent = 0;
      for (const auto& request : seen) sent += request.body_bytes_sent;
      EXPECT_EQ(sent, kSize - kKept);  // no byte in place was fetched again
    }
  }
}

TEST(DownloadFileTest, AFullDiskFailsWithTheSystemsOwnWords) {
  testing::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  ReleaseHost host;
  constexpr std::uint64_t kSize = 512 * 1024;
  host.put("/app.zip", archive_bytes(kSize));
  Recorder progress;
  auto path =
      fetch("installer", host.url("/app.zip"), disk.path() / "app.zip", kSize, progress.sender());
  ASSERT_FALSE(path);
  EXPECT_NE(path.error().find("No space left on device"), std::string::npos) << path.error();
}

}  // namespace
}  // namespace fetchwell

namespace fetchwell {
namespace {

// A network that answers the archive's address with its own sign-in page, for a new download and
// for one with bytes in place: the download fails as sign_in at once, writes and counts none of
// the page, and keeps the bytes in place as they were.
TEST(DownloadSignInTest, ASignInPageInTheArchivesPlaceIsNeitherWrittenNorCounted) {
  constexpr std::uint64_t kSize = 100'000;
  constexpr std::uint64_t kKept = 60'000;
  const std::string archive = archive_bytes(kSize, 21);
  const std::string page = "<!DOCTYPE html><title>Sign in</title><form></form>";
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "bytes in place" : "a new download");
    TempDir cache;  // goes after the host has stopped (see the sign-in page suite)
    testing::TestHost network;
    network.server().Get("/app.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/login", 302);
    });
    // Sent chunked, so the test host does not answer a Range itself: a network's page ignores it.
    network.server().Get("/login", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", [&](std::size_t, httplib::DataSink& sink) {
        sink.write(page.data(), page.size());
        sink.done();
        return true;
      });
    });
    network.start();
    const fs::path path = cache.path() / "app.zip";
    const std::string url = network.url("/app.zip");
    std::optional<DownloadJournal> kept;
    if (resumed) {
      testing::write_file(path, archive.substr(0, kKept));
      kept = DownloadJournal{url, kSize, "", "\"v1\"", {PartRange{0, kKept - 1}}};
    }
    ArchiveFile file = kept ? ArchiveFile(path, Component{"installer", "1", url, "", kSize}, *kept)
                            : ArchiveFile(path, Component{"installer", "1", url, "", kSize});
    Recorder progress;
    const auto started = std::chrono::steady_clock::now();
    auto downloaded = download_file("installer", file, HttpClient{}, progress.sender(), quick());
    const auto messages = progress.finish();

    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.kind(), FailureKind::sign_in) << downloaded.error();
    EXPECT_NE(downloaded.error().find(network.url("/login")), std::string::npos)
        << downloaded.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "no waiting for a sign-in page";
    for (const auto& [who, so_far] : messages) EXPECT_LE(so_far, resumed ? kKept : 0) << who;
    if (resumed) {
      EXPECT_EQ(testing::read_file(path), archive.substr(0, kKept));
    } else {
      EXPECT_EQ(testing::read_file(path).find("Sign in"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace fetchwell
