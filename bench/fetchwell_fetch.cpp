// Benchmark driver: downloads and verifies every archive of a release feed the way an
// installation does (one component task per archive, all at once, progress drained by a reader
// as the progress reporter would), without a window and without installing anything.
//
//   fetchwell_fetch FEED_URL CACHE_DIR   exit 0 when every archive arrived and matched its digest
//   fetchwell_fetch --sha512 FILE        print the file's SHA-512 in Base64 (times the hashing)
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "download/cache_names.h"
#include "download/component_download.h"
#include "download/digest.h"
#include "feed/feed.h"
#include "net/http_client.h"

namespace {

using namespace fetchwell;

int print_sha512(const char* path) {
  auto digest = calc_sha512(path, true);
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().c_str());
    return 1;
  }
  std::printf("%s\n", digest.value().c_str());
  return 0;
}

int fetch_release(const std::string& feed_url, const std::filesystem::path& cache) {
  auto client = create_http_client();
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().c_str());
    return 1;
  }
  auto config = parse_yml(client.value(), feed_url, "");
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);

  auto [progress, receiver] = make_channel<ProgressMessage>(100);
  std::jthread reporter([receiver = std::move(receiver)]() mutable {
    std::map<std::string, std::uint64_t> latest;
    while (auto message = receiver.recv()) latest[message->first] = message->second;
  });

  const auto& components = config.value().componments;
  const auto names = cache_file_names(components);
  std::vector<LocalComponent> results(components.size());
  const DownloadSettings downloads;  // one set of host limits for every archive
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < components.size(); ++i) {
      tasks.emplace_back([&, i, sender = progress] {
        const ComponentTask task{cache / names[i], feed_url, {}, downloads, std::nullopt, {}};
        results[i] = download_componment(components[i], task, sender).record;
      });
    }
    progress.reset();
  }

  int failed = 0;
  for (const auto& result : results) {
    std::printf("%s %s\n", result.role.c_str(), result.path ? result.path->c_str() : "FAILED");
    failed += !result.path;
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sha512") return print_sha512(argv[2]);
  if (argc == 3) return fetch_release(argv[1], argv[2]);
  std::fprintf(stderr, "usage: %s FEED_URL CACHE_DIR | --sha512 FILE\n", argv[0]);
  return 2;
}
