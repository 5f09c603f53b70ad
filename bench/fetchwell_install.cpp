// Benchmark driver: one complete installation without a window. It runs the same pipeline the
// install command runs, with the product's own names and the feed given on the command line; the
// folders are the running platform's, so they land under whatever HOME the caller provides. The
// events the page would receive are counted, not shown; the log goes to its usual file only.
//
//   fetchwell_install FEED_URL   exit 0 when every archive was downloaded, verified and unpacked
#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "log.h"
#include "pipeline.h"

namespace {

using namespace fetchwell;

int install(const std::string& feed_url) {
  // The program logs every installation to a file; so does the driver, to cost the same and to
  // leave something to read when a round fails.
  auto log_setup = log::default_setup(false);
  if (!log_setup) {
    std::fprintf(stderr, "%s\n", log_setup.error().c_str());
    return 1;
  }
  log_setup.value().to_stdout = false;
  if (auto logging = log::setup(log_setup.value()); !logging) {
    std::fprintf(stderr, "%s\n", logging.error().c_str());
    return 1;
  }

  const InstallArgs args{"Orvella", "com.orvella.tarnix.converter", feed_url, "music", "tarnix",
                         "orvella"};
  const PipelineSettings settings = default_pipeline_settings();
  std::atomic<std::size_t> events{0};
  const EventSink count = [&events](std::string_view, std::string) { ++events; };

  auto result = run_install(args, count, settings);
  if (!result) {
    std::fprintf(stderr, "install failed: %s\n", result.error().c_str());
    return 1;
  }
  auto bundle = bundle_path(settings, args.name);
  std::printf("installed %s (%zu events)\n", bundle ? bundle->c_str() : "?", events.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return install(argv[1]);
  std::fprintf(stderr, "usage: %s FEED_URL\n", argv[0]);
  return 2;
}
