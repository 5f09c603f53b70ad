#include "component_download.h"

#include <limits>

#include "digest.h"
#include "download.h"
#include "http_client.h"
#include "log.h"

namespace fetchwell {

namespace {

constexpr int kAttempts = 3;

// The file's digest in the form the expected one is written in: 32 characters are an MD5 in
// hexadecimal, anything else a SHA-512 in Base64. An unreadable file gives the empty text.
std::string digest_in_form_of(const std::string& path, const std::string& expected) {
  auto digest = expected.size() == 32 ? calc_md5(path, false) : calc_sha512(path, true);
  return digest ? digest.value() : std::string();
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
      auto path = download_file(component.role, component.url, cache_file, component.size,
                                client.value(), progress);
      if (!path) {
        logger->error("Failed to download {}/{} {}: {}", attempt, kAttempts, url,
                      log::escaped(path.error()));
        continue;
      }
      if (result.md5.empty()) {
        result.path = path.value();
        break;
      }
      const std::string computed = digest_in_form_of(path.value(), result.md5);
      if (computed == result.md5) {
        result.path = path.value();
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
