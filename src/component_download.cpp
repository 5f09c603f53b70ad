#include "component_download.h"

#include <limits>
#include <optional>

#include "download.h"
#include "http_client.h"
#include "log.h"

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

}  // namespace

LocalComponent download_componment(const Component& component,
                                   const std::filesystem::path& cache_file,
                                   const std::string& alternate_url,
                                   Sender<ProgressMessage> progress, const FeedSettings& feed) {
  const auto logger = log::get(log::kMain);
  const std::string role = log::escaped(component.role);
  const std::string url = log::escaped(component.url);
  logger->info("start download component {}, url: {} md5: {}", role, url,
               log::escaped(component.md5));
  // `md5` is the expected digest throughout: the feed's, or the mirror's once it replaced it.
  LocalComponent result{component.role, component.version, component.size, component.md5,
                        std::nullopt};

  auto client = create_http_client();
  if (!client) {
    logger->error("Failed to build request client: {}", log::escaped(client.error()));
  } else {
    std::string last_mismatch;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      logger->debug("try download {}/{} {}", attempt, kAttempts, role);
      // The digest is computed while the file arrives; one that could not be read back is
      // the empty text.
      const auto rule = digest_rule(result.md5);
      auto file = download_file(component.role, component.url, cache_file, component.size,
                                client.value(), progress, rule);
      if (!file) {
        logger->error("Failed to download {}/{} {}: {}", attempt, kAttempts, url,
                      log::escaped(file.error()));
        continue;
      }
      const std::string& computed = file->digest;
      if (!rule || computed == result.md5) {
        result.path = file->path;
        break;
      }
      logger->info("{} md5 not match: {} != {}", role, computed, log::escaped(result.md5));
      if (last_mismatch.empty() || last_mismatch != computed) {
        last_mismatch = computed;
        continue;
      }
      // The same wrong file twice in a row: the feed's digest is stale, ask the mirror. An entry
      // without a digest is no answer: the file has just failed the feed's digest twice, and
      // must not be accepted unchecked.
      auto alternate = get_alternate_component(client.value(), alternate_url, component.role, feed);
      if (!alternate || alternate->md5.empty()) {
        logger->error("get md5 from alternate url error");
        break;
      }
      logger->info("{} get md5 from alternate url: {}", role, log::escaped(alternate->md5));
      result.md5 = alternate->md5;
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
