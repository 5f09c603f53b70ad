/*
 * Runs download_componment against a ReleaseHost that answers with scripted replies, and judges it
 * by the returned record, the file, the requests the host saw, the log and the progress messages.
 * A table covers the attempts at one archive, the digest check and the moment the mirror's digest
 * is asked for. Further tests cover a client that cannot be built, an archive that is too large,
 * control characters in feed text, and resuming or stopping with part of the archive in place. The
 * total size of a release is checked without a host.
 */
#include "download/component_download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/progress_recorder.h"
#include "support/quick_downloads.h"
#include "support/release_host.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::archive_bytes;
using testing::LogCapture;
using testing::ReleaseHost;
using testing::Reply;
using testing::ScopedEnv;
using testing::TempDir;
using Recorder = testing::ProgressRecorder<ProgressMessage>;

// Some expected texts below spell this size out, such as "bytes=0-2999" and "1000 of 3000 bytes",
// and have to change with it.
constexpr std::size_t kArchiveSize = 3000;

// Returns the digest as raw bytes. EVP_Digest reports the true length, 16 for MD5 and 64 for
// SHA-512, so the unused rest of the buffer is left out.
std::string raw_digest(const std::string& data, const EVP_MD* kind) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, kind, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string hex(const std::string& raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // unsigned char matters: with a signed char, a byte from 0x80 up would shift to a negative
  // index. 0xAF gives "af", the high half first and in lower case.
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string base64(const std::string& raw) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. The 64 bytes of a SHA-512 need 4 * 22 + 1 = 89; the returned length,
  // 88, then cuts the NUL off.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(raw.data()),
                                     static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string md5_hex(const std::string& data) { return hex(raw_digest(data, EVP_md5())); }
std::string sha512_hex(const std::string& data) { return hex(raw_digest(data, EVP_sha512())); }
// Encodes the 64 raw bytes, not their hex text. The two forms of one digest therefore share no
// spelling, which the case with a SHA-512 in hex relies on.
std::string sha512_base64(const std::string& data) {
  return base64(raw_digest(data, EVP_sha512()));
}

using namespace std::chrono_literals;

// The task of a component whose archive goes to `cache_file`, with the mirror's feed at
// `mirror` and pauses and outages kept short.
ComponentTask task_for(const std::filesystem::path& cache_file, const std::string& mirror,
                       std::optional<DownloadJournal> kept = std::nullopt) {
  return ComponentTask{cache_file, mirror, {}, testing::quick_downloads(2s), std::move(kept), {}};
}

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A mirror feed whose component list holds `role` with `digest`, or only other roles.
std::string mirror_feed(const std::optional<std::pair<std::string, std::string>>& entry) {
  // The files list has a sha512 that fits no archive here, and the first role has an md5 of its
  // own, so a digest taken from the wrong entry would show up in the record or the log.
  std::string yaml =
      "version: 9.9.9\n"
      "files:\n"
      "  - url: app.zip\n"
      "    sha512: not-the-one\n"
      "    size: 10\n"
      "componments:\n"
      "  - role: someone-else\n"
      "    version: 1.0.0\n"
      "    url: other.zip\n"
      "    md5: ffffffffffffffffffffffffffffffff\n"
      "    size: 10\n";
  // The quotes make an empty digest an empty YAML string instead of a null, and keep a digest made
  // up of digits alone from being read as a number.
  if (entry) {
    yaml += "  - role: " + entry->first +
            "\n"
            "    version: 1.0.1\n"
            "    url: elsewhere.zip\n"
            "    md5: \"" +
            entry->second +
            "\"\n"
            "    size: 10\n";
  }
  return yaml;
}

// Archive requests that started an attempt (the probe asks from byte 0 for no known version).
std::vector<testing::SeenRequest> probes(const ReleaseHost& host, const std::string& path) {
  std::vector<testing::SeenRequest> out;
  for (const auto& request : host.requests_for(path)) {
    // Requests for further pieces are left out, so an attempt that starts from nothing counts
    // once. One that resumes from known ranges does not count at all.
    if (testing::starts_download(request)) out.push_back(request);
  }
  return out;
}

// At most three attempts are made, and a file that matches ends them. A wrong digest that comes a
// second time in a row sends the task to the mirror, because the feed's digest may be what is
// wrong; wrong digests that all differ do not. The mirror's digest is applied to a new download
// and not to the file in place: with the upper-case MD5 the right bytes arrive twice and a third
// attempt is still made. If the mirror offers no digest, the task ends there, with an attempt
// unused.
TEST(ComponentDownloadTest, AttemptsDigestsAndTheMirrorsDigest) {
  const std::string a = archive_bytes(kArchiveSize, 1);
  const std::string b = archive_bytes(kArchiveSize, 2);
  const std::string c = archive_bytes(kArchiveSize, 3);
  const std::string d = archive_bytes(kArchiveSize, 4);
  const Reply missing{404, ""};
  struct Case {
    std::string label;
    std::string role;
    std::vector<Reply> replies;  // one per attempt, the last one repeating
    std::string feed_digest;
    std::optional<std::string> mirror_digest = {};  // nothing: the mirror has no entry for the role
    std::size_t attempts;
    std::optional<std::size_t> mirror_read_after = {};  // attempts made before the mirror was read
    std::optional<std::string> accepted = {};           // the file's bytes; nothing: no path
    // The digest the record must carry, accepted file or not: the mirror's once one was found
    // there, otherwise the feed's.
    std::string record_digest;
    // Messages that must be in the log. {url} stands for the archive's address, which is known
    // only once the host of the case exists.
    std::vector<std::string> lines = {};
    FailureKind failure = FailureKind::damaged;  // why there is no file, when there is none
  };
  // A mirror digest in a case that never reads the mirror is there as a trap: the first case would
  // end with another digest in its record if the mirror were asked although the feed's digest is
  // empty.
  const std::vector<Case> cases = {
      {.label = "an empty digest accepts the first download",
       .role = "plugin",
       .replies = {{200, b}},
       .feed_digest = "",
       .mirror_digest = md5_hex(a),
       .attempts = 1,
       .accepted = b,
       .record_digest = ""},
      {.label = "the application archive by Base64 SHA-512",
       .role = "installer",
       .replies = {{200, a}},
       .feed_digest = sha512_base64(a),
       .attempts = 1,
       .accepted = a,
       .record_digest = sha512_base64(a)},
      {.label = "32 characters by MD5",
       .role = "plugin",
       .replies = {{200, a}},
       .feed_digest = md5_hex(a),
       .attempts = 1,
       .accepted = a,
       .record_digest = md5_hex(a)},
      {.label = "D, D, then the mirror's X",
       .role = "plugin",
       .replies = {{200, b}, {200, b}, {200, a}},
       .feed_digest = md5_hex(c),
       .mirror_digest = md5_hex(a),
       .attempts = 3,
       .mirror_read_after = 2,
       .accepted = a,
       .record_digest = md5_hex(a),
       .lines = {"plugin md5 not match: " + md5_hex(b) + " != " + md5_hex(c),
                 "plugin get md5 from alternate url: " + md5_hex(a)}},
      {.label = "D1, D2, D2: the mirror is read after the last attempt",
       .role = "plugin",
       .replies = {{200, b}, {200, c}, {200, c}},
       .feed_digest = md5_hex(a),
       .mirror_digest = md5_hex(d),
       .attempts = 3,
       .mirror_read_after = 3,
       .record_digest = md5_hex(d),
       .lines = {"plugin get md5 from alternate url: " + md5_hex(d)}},
      {.label = "D1, D2, D3: the mirror is never read",
       .role = "plugin",
       .replies = {{200, b}, {200, c}, {200, d}},
       .feed_digest = md5_hex(a),
       .mirror_digest = md5_hex(d),
       .attempts = 3,
       .record_digest = md5_hex(a),
       .lines = {"plugin md5 not match: " + md5_hex(d) + " != " + md5_hex(a)}},
      {.label = "the mirror lacks the role",
       .role = "plugin",
       .replies = {{200, b}},
       .feed_digest = md5_hex(a),
       .attempts = 2,
       .mirror_read_after = 2,
       .record_digest = md5_hex(a),
       .lines = {"get md5 from alternate url error"}},
      // A file that failed the feed's digest twice is not accepted unchecked.
      {.label = "the mirror's entry has no digest",
       .role = "plugin",
       .replies = {{200, b}},
       .feed_digest = md5_hex(a),
       .mirror_digest = "",
       .attempts = 2,
       .mirror_read_after = 2,
       .record_digest = md5_hex(a),
       .lines = {"get md5 from alternate url error"}},
      {.label = "an upper-case MD5 never matches",
       .role = "plugin",
       .replies = {{200, a}},
       .feed_digest = upper(md5_hex(a)),
       .mirror_digest = md5_hex(a),
       .attempts = 3,
       .mirror_read_after = 2,
       .accepted = a,
       .record_digest = md5_hex(a),
       .lines = {"plugin md5 not match: " + md5_hex(a) + " != " + upper(md5_hex(a))}},
      {.label = "a SHA-512 in hex never matches",
       .role = "installer",
       .replies = {{200, a}},
       .feed_digest = sha512_hex(a),
       .mirror_digest = sha512_base64(a),
       .attempts = 3,
       .mirror_read_after = 2,
       .accepted = a,
       .record_digest = sha512_base64(a),
       .lines = {"installer md5 not match: " + sha512_base64(a) + " != " + sha512_hex(a)}},
      {.label = "a failed download, then a matching file",
       .role = "plugin",
       .replies = {missing, {200, a}},
       .feed_digest = md5_hex(a),
       .attempts = 2,
       .accepted = a,
       .record_digest = md5_hex(a),
       .lines = {"Failed to download 1/3 {url}: download error: {url} answered 404 Not Found"}},
      {.label = "three failed downloads",
       .role = "plugin",
       .replies = {missing},
       .feed_digest = md5_hex(a),
       .mirror_digest = md5_hex(a),
       .attempts = 3,
       .record_digest = md5_hex(a),
       .lines = {"Failed to download 3/3 {url}: download error: {url} answered 404 Not Found"},
       .failure = FailureKind::host_error},
  };

  int index = 0;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.label);
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    host.put("/dl/archive.zip", t.replies);
    // The parsed mirror stays cached for the process: every case gets an address of its own.
    const std::string mirror_path = "/mirror/" + std::to_string(index++) + "/latest-mac.yml";
    std::optional<std::pair<std::string, std::string>> entry;
    // An empty digest still makes an entry for the role; only a missing one leaves the role out of
    // the mirror's feed.
    if (t.mirror_digest) entry.emplace(t.role, *t.mirror_digest);
    host.put(mirror_path, mirror_feed(entry));
    const std::string url = host.url("/dl/archive.zip");
    // The stated 4242 bytes are more than the 3000 that arrive. A smaller archive is no failure
    // here, and the record repeats the feed's figure instead of the size received.
    const Component component{t.role, "1.2.3", url, t.feed_digest, 4242};

    Recorder progress;
    const auto [record, failure] = download_componment(
        component, task_for(cache.path() / "archive.zip", host.url(mirror_path)),
        progress.sender());
    const auto messages = progress.finish();

    EXPECT_EQ(record.role, t.role);
    EXPECT_EQ(record.version, "1.2.3");
    EXPECT_EQ(record.size, 4242u);
    EXPECT_EQ(record.md5, t.record_digest);
    ASSERT_EQ(record.path.has_value(), t.accepted.has_value());
    if (!t.accepted) {
      EXPECT_EQ(failure.kind, t.failure) << failure.text;
    }
    if (t.accepted) {
      EXPECT_EQ(*record.path, (cache.path() / "archive.zip").string());
      // Compared inside EXPECT_TRUE so that a mismatch does not print two archives of binary data.
      EXPECT_TRUE(testing::read_file(*record.path) == *t.accepted);
    }

    const auto attempts = probes(host, "/dl/archive.zip");
    EXPECT_EQ(attempts.size(), t.attempts);
    const auto mirror_reads = host.requests_for(mirror_path);
    // An assertion that ends the test, because front() below needs an element. It also shows that
    // the mirror is read at most once per task.
    ASSERT_EQ(mirror_reads.size(), t.mirror_read_after ? 1u : 0u);
    if (t.mirror_read_after) {
      // Places the mirror's read among the attempts by arrival time. For "D, D, then the mirror's
      // X", two of the three probes must have arrived before it.
      const auto before = std::count_if(attempts.begin(), attempts.end(), [&](const auto& probe) {
        return probe.arrived < mirror_reads.front().arrived;
      });
      EXPECT_EQ(static_cast<std::size_t>(before), *t.mirror_read_after);
    }

    // Progress counts from 0 in every attempt: no value passes one archive's size.
    for (const auto& [role, so_far] : messages) {
      EXPECT_EQ(role, t.role);
      EXPECT_LE(so_far, kArchiveSize);
    }
    std::size_t downloads = 0;  // attempts whose archive arrived
    for (std::size_t i = 0; i < t.attempts; ++i) {
      // The last reply repeats, so later attempts are looked up at the end of the list. {missing,
      // a} with two attempts gives one download, and {missing} with three gives none.
      downloads += t.replies[std::min(i, t.replies.size() - 1)].status == 200;
    }
    // The full size must be reported exactly once for each archive that arrived, including those
    // whose digest was then refused: three times for D, D, X.
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count_if(messages.begin(), messages.end(),
                                [](const auto& m) { return m.second == kArchiveSize; })),
              downloads);

    EXPECT_TRUE(logs.has_message("start download component " + t.role + ", url: " + url +
                                 " md5: " + t.feed_digest));
    EXPECT_TRUE(logs.has_message("try download " + std::to_string(t.attempts) + "/3 " + t.role));
    // Pins the number of the last attempt from above; after three attempts there must be no "4/3".
    EXPECT_FALSE(
        logs.has_message("try download " + std::to_string(t.attempts + 1) + "/3 " + t.role));
    // A copy, because the placeholder is replaced in place. The loop is needed since the lines
    // about a 404 answer hold {url} twice.
    for (std::string line : t.lines) {
      for (auto at = line.find("{url}"); at != std::string::npos; at = line.find("{url}")) {
        line.replace(at, 5, url);
      }
      EXPECT_TRUE(logs.has_message(line)) << line;
    }
    EXPECT_TRUE(logs.has_message("end download component " + t.role));
  }
}

TEST(ComponentDownloadTest, AClientThatCannotBeBuiltMakesNoAttempt) {
  LogCapture logs;
  TempDir cache;
  ReleaseHost host;
  host.put("/dl/archive.zip", archive_bytes(kArchiveSize));
  // The variable must hold the bad address while the task runs, since building the client is what
  // has to fail.
  ScopedEnv proxy("HTTP_PROXY", "not a proxy address");
  // The empty digest would accept whatever arrives, so a missing path can only come from the
  // client that was not built.
  const Component component{"plugin", "1.0.0", host.url("/dl/archive.zip"), "", kArchiveSize};
  Recorder progress;
  const auto [record, failure] = download_componment(
      component, task_for(cache.path() / "archive.zip", host.url("/mirror.yml")),
      progress.sender());
  EXPECT_FALSE(record.path);
  // Neither the archive nor the mirror was asked for, yet the closing log line is still written.
  EXPECT_TRUE(host.requests().empty());
  EXPECT_TRUE(logs.contains("Failed to build request client: "));
  EXPECT_TRUE(logs.has_message("end download component plugin"));
}

// Even an archive the feed leaves unverified cannot be larger than the feed says.
TEST(ComponentDownloadTest, AnArchiveLargerThanTheFeedStatesIsNeverAccepted) {
  LogCapture logs;
  TempDir cache;
  ReleaseHost host;
  host.put("/dl/archive.zip", archive_bytes(kArchiveSize));
  const std::string url = host.url("/dl/archive.zip");
  // The empty digest rules out a refusal by digest and leaves the size as the one reason: 3000
  // bytes announced against 2999 stated.
  const Component component{"plugin", "1.0.0", url, "", kArchiveSize - 1};
  Recorder progress;
  const auto [record, failure] = download_componment(
      component, task_for(cache.path() / "archive.zip", host.url("/mirror.yml")),
      progress.sender());
  EXPECT_FALSE(record.path);
  // The refusal counts as an ordinary failed attempt, so all three are used. Each begins with a
  // probe again, as nothing was kept from the one before.
  EXPECT_EQ(probes(host, "/dl/archive.zip").size(), 3u);
  EXPECT_TRUE(logs.has_message("Failed to download 3/3 " + url + ": " + url + " announces " +
                               std::to_string(kArchiveSize) + " bytes, more than the " +
                               std::to_string(kArchiveSize - 1) + " bytes the feed states"))
      << logs.text();
}

// Text from the feed cannot forge log lines: its control characters arrive escaped.
TEST(ComponentDownloadTest, FeedTextIsEscapedInTheLog) {
  LogCapture logs;
  TempDir cache;
  ReleaseHost host;
  host.put("/dl/archive.zip", archive_bytes(kArchiveSize));
  // Begins with a line break, so that, written unescaped, the rest would stand in the log as a
  // complete line of its own.
  const std::string forged = "\n[2020-01-01][00:00:00][INFO][fetchwell] installer completed";
  // The role carries an escape character and the digest a bell. Both fields are part of the line
  // that announces the download, so both ways into the log are covered.
  const Component component{"plug\x1b[2Jin" + forged, "1.0.0", host.url("/dl/archive.zip"),
                            "\a" + forged, kArchiveSize};
  Recorder progress;
  const auto [record, failure] = download_componment(
      component, task_for(cache.path() / "archive.zip", host.url("/mirror.yml")),
      progress.sender());
  // Escaping is for the log alone: the record gives the role back with its control characters.
  EXPECT_EQ(record.role, component.role);
  const std::string text = logs.text();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\a'), std::string::npos);
  // Had the line break come through, the forged text would be found here as a message.
  EXPECT_FALSE(logs.has_message("installer completed")) << text;
  // The control characters appear as visible text: a backslash followed by x1b, and a backslash
  // followed by n.
  EXPECT_TRUE(logs.contains("start download component plug\\x1b[2Jin\\n[2020-01-01]"));
}

// What an earlier run downloaded is kept and completed, and so is what a failed attempt got: no
// byte in place is asked for again. A stop ends the task at once, its bytes kept in the journal.
TEST(ComponentDownloadTest, KeepsWhatArrivedAcrossRunsAndAttempts) {
  const std::string archive = archive_bytes(kArchiveSize, 5);
  const std::string digest = md5_hex(archive);
  // What is missing once the first 1000 bytes are in place: "bytes=1000-2999", with the last byte
  // inclusive.
  const std::string first_rest = "bytes=1000-" + std::to_string(kArchiveSize - 1);
  {
    SCOPED_TRACE("a journal kept from an earlier run");
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    host.put("/dl/archive.zip", archive);
    const std::string url = host.url("/dl/archive.zip");
    const Component component{"plugin", "1.0.0", url, digest, kArchiveSize};
    const auto file = cache.path() / "archive.zip";
    testing::write_file(file, archive.substr(0, 1000));
    // Handed to the task directly instead of being read from disk. Its range {0, 999} has to agree
    // with the 1000 bytes just written, and its address, size and digest with the component.
    const DownloadJournal kept{url, kArchiveSize, digest, "", {PartRange{0, 999}}};
    Recorder progress;
    const auto [record, failure] = download_componment(
        component, task_for(file, host.url("/mirror.yml"), kept), progress.sender());
    ASSERT_TRUE(record.path) << failure.text;
    EXPECT_TRUE(testing::read_file(file) == archive);
    // A single request, for the missing range: with a journal at hand no probe comes first.
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests().front().range, first_rest);
    EXPECT_TRUE(logs.has_message("resuming " + url + " at 1000 of 3000 bytes")) << logs.text();
    // Bytes already in place are reported at once, so progress begins at 1000 and not at 0.
    EXPECT_EQ(progress.finish().front().second, 1000u);
  }
  {
    SCOPED_TRACE("an attempt that fell silent past the outage limit");
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    host.put("/dl/archive.zip", archive);
    // The first piece breaks after 1000 bytes; what is asked for after it stalls, once.
    host.set_part_trouble(0, testing::PartTrouble{0ms, 1000});
    // The answer is held back for 3 s, longer than the outage limit of 500 ms set below, which
    // ends the first attempt. The trouble applies once, so the same request succeeds in the
    // second.
    host.set_part_trouble(1000, testing::PartTrouble{3s, std::nullopt, false, 1});
    const std::string url = host.url("/dl/archive.zip");
    const Component component{"plugin", "1.0.0", url, digest, kArchiveSize};
    auto task = task_for(cache.path() / "archive.zip", host.url("/mirror.yml"));
    task.downloads.outage_limit = 500ms;
    Recorder progress;
    const auto [record, failure] = download_componment(component, task, progress.sender());
    ASSERT_TRUE(record.path) << failure.text;
    EXPECT_TRUE(testing::read_file(*record.path) == archive);
    EXPECT_TRUE(logs.contains("Failed to download 1/3 " + url + ": no byte of " + url +
                              " arrived for 500 ms: "))
        << logs.text();
    // One probe; the second attempt asks only for the rest.
    EXPECT_EQ(probes(host, "/dl/archive.zip").size(), 1u);
    std::vector<std::string> ranges;
    for (const auto& request : host.requests()) {
      if (request.range) ranges.push_back(*request.range);
    }
    // The probe for everything, the rest that stalled, and the same rest again in the second
    // attempt. Bytes 0 to 999 are asked for only once.
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-2999", first_rest, first_rest}));
    std::uint64_t previous = 0;
    for (const auto& [role, so_far] : progress.finish()) {
      // The second attempt builds on the bytes of the first, so progress may not drop back to 0 as
      // it does after a refused digest.
      EXPECT_GE(so_far, previous);
      previous = so_far;
    }
    EXPECT_EQ(previous, kArchiveSize);
  }
  {
    SCOPED_TRACE("asked to stop");
    LogCapture logs;
    TempDir cache;
    ReleaseHost host;
    host.put("/dl/archive.zip", archive);
    host.set_part_trouble(0, testing::PartTrouble{0ms, 1000});
    host.set_part_trouble(1000, testing::PartTrouble{3s, std::nullopt});
    const std::string url = host.url("/dl/archive.zip");
    const Component component{"plugin", "1.0.0", url, digest, kArchiveSize};
    std::stop_source stop;
    auto task = task_for(cache.path() / "archive.zip", host.url("/mirror.yml"));
    task.stop = stop.get_token();
    // Stopped while the host holds back the answer for the rest, the first 1000 bytes in.
    const auto rest_asked = [&] {
      const auto seen = host.requests();
      return std::any_of(seen.begin(), seen.end(), [](const testing::SeenRequest& request) {
        return request.range && request.range->starts_with("bytes=1000-");
      });
    };
    // A thread of its own, because download_componment blocks this one. It stops the task as soon
    // as the host has seen the request for the rest, or after 5 s, so that the test also ends if
    // that request never comes. Being declared after host and stop, it is joined before they are
    // destroyed.
    std::jthread stopper([&] {
      const auto limit = std::chrono::steady_clock::now() + 5s;
      while (!rest_asked() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
      }
      stop.request_stop();
    });
    Recorder progress;
    const auto started = std::chrono::steady_clock::now();
    const auto [record, failure] = download_componment(component, task, progress.sender());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(record.path);
    EXPECT_EQ(failure.kind, FailureKind::interrupted);
    // A stop is not a failed attempt to be repeated, so no second one may begin.
    EXPECT_FALSE(logs.contains("try download 2/3"));
    // Read back from disk as a later run would do. It must claim exactly the 1000 bytes that
    // arrived, for that run to resume from there.
    const auto journal = read_journal(journal_path(cache.path() / "archive.zip"));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->ranges, (std::vector<PartRange>{{0, 999}}));
  }
}

TEST(ComponentDownloadTest, TotalSizeCountsEveryArchiveOnce) {
  Config config;
  // The same archive is listed again below as the installer component, with equal address, digest
  // and size. It counts once: 100 + 20 + 30 = 150, not 250.
  config.files = {FileEntry{"https://example.com/app.zip", "digest", 100}};
  config.componments = {Component{"a", "1", "https://example.com/a.zip", "", 20},
                        Component{"b", "1", "https://example.com/b.zip", "", 30},
                        Component{"installer", "1", "https://example.com/app.zip", "digest", 100}};
  EXPECT_EQ(calc_totol_download_size(config), 150u);
  // ~0ull is the largest 64-bit value. Adding the other 150 bytes would wrap around to 149, so the
  // total has to stay at the maximum instead.
  config.componments.push_back(Component{"huge", "1", "https://example.com/h.zip", "", ~0ull});
  EXPECT_EQ(calc_totol_download_size(config), ~0ull);
}

}  // namespace
}  // namespace fetchwell
