#include "download/component_download.h"

#include <limits>
#include <optional>

#include "core/log.h"
#include "download/archive_file.h"
#include "net/backoff.h"
#include "net/http_client.h"

namespace fetchwell {

namespace {

constexpr int kAttempts = 3;

// How a file is checked against the expected digest: 32 characters are an MD5 in hexadecimal,
// anything else a SHA-512 in Base64; an empty one checks nothing.
std::optional<DigestKind> digest_rule(const std::string& expected) {
  if (expected.empty()) return std::nullopt;
  if (expected.size() == 32) return DigestKind{DigestAlgorithm::kMd5, false};
  return DigestKind{DigestAlgorithm::kSha512, true};
}

// Waits before the next attempt after one that failed to download: a backoff pause, and at least
// until the pause the host asked for is over. False when the stop comes first.
// Never longer than the outage limit: an installation under a network time-out of N ends
// within about its attempts times N.
bool pause_between_attempts(Backoff& backoff, const ComponentTask& task, const std::string& url) {
  const auto now = HostConnections::Clock::now();
  const auto pause = std::min(backoff.next(), task.downloads.outage_limit);
  const auto held = task.downloads.hosts->held_until(host_of(url));
  const auto until = std::min(std::max(now + pause, held), now + task.downloads.outage_limit);
  if (held > now + pause && task.downloads.on_wait) {
    task.downloads.on_wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
  }
  return pause_until(until, task.stop);
}

Error mismatch(const Component& component) {
  return fail("the archive of " + component.role + " does not match its digest",
              FailureKind::damaged);
}

// Why a component ends without a file when every attempt brought one that failed its digest.
Error still_mismatched(const Component& component, const DigestKind& rule, int attempts) {
  const char* algorithm = rule.algorithm == DigestAlgorithm::kMd5 ? "md5" : "sha512";
  return fail(component.url + ": the file still fails its " + algorithm + " digest after " +
                  std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts"),
              FailureKind::damaged);
}

}  // namespace

ComponentDownload download_componment(const Component& component, const ComponentTask& task,
                                      Sender<ProgressMessage> progress) {
  const auto logger = log::get(log::kMain);
  const std::string role = log::escaped(component.role);
  const std::string url = log::escaped(component.url);
  logger->info("start download component {}, url: {} md5: {}", role, url,
               log::escaped(component.md5));
  // `md5` is the expected digest throughout: the feed's, or the mirror's once it replaced it.
  ComponentDownload result{LocalComponent{component.role, component.version, component.size,
                                          component.md5, std::nullopt},
                           Error{}};

  auto client = create_http_client();
  if (!client) {
    logger->error("Failed to build request client: {}", log::escaped(client.error()));
    result.failure = client.failure();
  } else {
    client->stop = task.stop;
    // A connection that falls silent must be noticed within the outage limit.
    client->read_timeout = std::min(client->read_timeout, task.downloads.outage_limit);
    // So must one that trickles: below the speed floor, it counts as silent.
    client->speed_floor = task.downloads.speed_floor;
    client->speed_window = task.downloads.outage_limit;
    ArchiveFile file(task.cache_file, component, task.kept);
    if (const std::uint64_t kept = file.present().size(); kept > 0) {
      logger->info("resuming {} at {} of {} bytes", url, kept, component.size);
    }
    Backoff between(task.downloads.backoff);
    std::string last_mismatch;
    bool broke_off = false;  // the last attempt failed to download, rather than to match
    int attempts = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      attempts = attempt;
      if (broke_off && !pause_between_attempts(between, task, component.url)) {
        result.failure =
            fail("the download of " + component.url + " was interrupted", FailureKind::interrupted);
        break;
      }
      logger->debug("try download {}/{} {}", attempt, kAttempts, role);
      // The digest is computed while the file arrives; one that could not be read back is
      // the empty text.
      const auto rule = digest_rule(result.record.md5);
      auto downloaded =
          download_file(component.role, file, client.value(), progress, task.downloads, rule);
      if (!downloaded) {
        logger->error("Failed to download {}/{} {}: {}", attempt, kAttempts, url,
                      log::escaped(downloaded.error()));
        result.failure = downloaded.failure();
        // Another attempt cannot change these: the network itself stands in the way.
        if (downloaded.kind() == FailureKind::interrupted ||
            downloaded.kind() == FailureKind::proxy_login ||
            downloaded.kind() == FailureKind::sign_in) {
          break;
        }
        broke_off = true;
        continue;
      }
      broke_off = false;
      const std::string& computed = downloaded->digest;
      if (!rule || computed == result.record.md5) {
        result.record.path = downloaded->path;
        break;
      }
      logger->info("{} md5 not match: {} != {}", role, computed, log::escaped(result.record.md5));
      result.failure = mismatch(component);
      // Its bytes are wrong: the next attempt starts from the first.
      if (auto emptied = file.start_over(); !emptied) {
        logger->warn("{}", log::escaped(emptied.error()));
      }
      if (last_mismatch.empty() || last_mismatch != computed) {
        last_mismatch = computed;
        continue;
      }
      // The same wrong file twice in a row: the feed's digest is stale, ask the mirror. An entry
      // without a digest is no answer: the file has just failed the feed's digest twice, and
      // must not be accepted unchecked.
      auto alternate =
          get_alternate_component(client.value(), task.alternate_url, component.role, task.feed);
      if (!alternate || alternate->md5.empty()) {
        logger->error("get md5 from alternate url error");
        break;
      }
      logger->info("{} get md5 from alternate url: {}", role, log::escaped(alternate->md5));
      result.record.md5 = alternate->md5;
    }
    if (!result.record.path && !broke_off && result.failure.kind == FailureKind::damaged &&
        !last_mismatch.empty()) {
      if (const auto rule = digest_rule(result.record.md5)) {
        result.failure = still_mismatched(component, *rule, attempts);
      }
    }
  }
  logger->info("end download component {}", role);
  return result;
}

std::uint64_t calc_totol_download_size(const Config& config) {
  std::uint64_t total = 0;
  for (const Component& component : config.componments) {
    // Saturate rather than wrap: absurd sizes must not make the total small.
    total = component.size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + component.size;
  }
  return total;
}

}  // namespace fetchwell
