#include "pipeline/pipeline_settings.h"

#include <algorithm>

#include "install/extract.h"

namespace fetchwell {

PipelineSettings default_pipeline_settings() {
  PipelineSettings settings;
  settings.applications_folder = applications_dir(settings.platform);
  settings.seven_zip = bundled_7z();
  return settings;
}

std::optional<std::filesystem::path> bundle_path(const PipelineSettings& settings,
                                                 const std::string& name) {
  if (!settings.applications_folder) return std::nullopt;
  return *settings.applications_folder / (name + ".app");
}

WaitNotice wait_notice(const EventSink& sink) {
  return [sink](std::chrono::milliseconds pause) {
    announce_wait(sink, static_cast<std::uint64_t>((pause.count() + 999) / 1000));
  };
}

FeedSettings patient_feed_settings(const PipelineSettings& settings, const EventSink& sink) {
  FeedSettings feed = settings.feed;
  feed.outage_limit = settings.outage_limit;
  feed.backoff = settings.backoff;
  feed.on_wait = wait_notice(sink);
  return feed;
}

Result<HttpClient> stoppable_client(const PipelineSettings& settings) {
  auto client = create_http_client();
  if (!client) return client;
  client->stop = settings.stop;
  client->connect_timeout = std::min(client->connect_timeout, settings.outage_limit);
  client->read_timeout = std::min(client->read_timeout, settings.outage_limit);
  return client;
}

}  // namespace fetchwell
