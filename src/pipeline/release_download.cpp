#include "pipeline/release_download.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/task_pool.h"
#include "download/archive_reuse.h"
#include "download/component_download.h"
#include "download/progress_reporter.h"
#include "install/release_room.h"
#include "install/unpacker.h"

namespace fetchwell {

namespace {

// Messages the download tasks may queue for the progress reporter before they wait.
constexpr std::size_t kProgressCapacity = 100;

// The bytes the predecessor holds of the component's archive, put in its cache file: the journal
// its download resumes from, or what it had.
std::optional<DownloadJournal> start_from_predecessor(const ReleaseComponent& c,
                                                      const std::filesystem::path& cache_file,
                                                      const PipelineSettings& settings) {
  if (!c.predecessor) return c.journal;
  auto client = stoppable_client(settings);
  if (!client) return c.journal;
  return reuse_kept_archive(c.feed, *c.predecessor, cache_file, client.value());
}

// The largest archives start first and the small ones fill the time beside them: a large one
// started last, behind a queue of small ones, would be the last to finish by far.
std::vector<std::size_t> largest_first(const std::vector<ReleaseComponent>& components) {
  std::vector<std::size_t> order(components.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return components[a].feed.size > components[b].feed.size;
  });
  return order;
}

// The roles that share an archive share its outcome, each with its own record.
void share_outcomes(std::vector<ReleaseComponent>& components) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    ReleaseComponent& c = components[i];
    if (c.owns_archive(i)) continue;
    const ReleaseComponent& owner = components[c.owner];
    c.download = LocalComponent{c.feed.role, c.feed.version, c.feed.size, owner.download.md5,
                                owner.download.path};
    c.download_failure = owner.download_failure;
  }
}

// One download task per component on a pool of kMaxDownloadsAtOnce threads, whatever the number
// of components, the largest first; returns when every task has ended, with each component's
// download outcome, or the error of the first task that ended abnormally. Each archive that
// arrives verified goes to `unpacker` at once; an unchanged component is not downloaded and
// counts as done. `progress` goes when this returns, on every path.
Result<ReleasePlan> download_all(ReleasePlan plan, const InstallFolders& folders,
                                 const std::string& mirror, const PipelineSettings& settings,
                                 const EventSink& sink, Sender<ProgressMessage> progress,
                                 const Unpacker& unpacker) {
  auto& components = plan.components;
  // The hosts' connection limits hold for every archive of the installation.
  DownloadSettings shared;
  shared.outage_limit = settings.outage_limit;
  shared.backoff = settings.backoff;
  shared.speed_floor = settings.speed_floor;
  shared.on_wait = wait_notice(sink);
  const FeedSettings feed = patient_feed_settings(settings, sink);
  std::vector<std::optional<std::string>> ended_abnormally(components.size());
  const auto order = largest_first(components);
  run_on_pool(components.size(), kMaxDownloadsAtOnce, [&](std::size_t at) {
    const std::size_t i = order[at];
    ReleaseComponent& c = components[i];
    if (!c.owns_archive(i)) return;  // its archive is fetched by the first role that names it
    auto done = guarded<void>("download task", [&]() -> Result<void> {
      if (c.unchanged) {
        c.download =
            LocalComponent{c.feed.role, c.feed.version, c.feed.size, c.feed.md5, std::nullopt};
        progress.send(ProgressMessage{c.feed.role, c.feed.size});
        return {};
      }
      const auto cache_file = folders.cache / c.cache_name;
      const ComponentTask task{
          cache_file,   mirror, feed, shared, start_from_predecessor(c, cache_file, settings),
          settings.stop};
      auto downloaded = download_componment(c.feed, task, progress);
      c.download = std::move(downloaded.record);
      c.download_failure = std::move(downloaded.failure);
      if (c.download.path) unpacker.arrived(i, c.download);
      return {};
    });
    if (!done) ended_abnormally[i] = done.error();
  });
  share_outcomes(components);
  for (const auto& failure : ended_abnormally) {
    if (failure) return fail(*failure);
  }
  return plan;
}

// download_all with the page told the progress, of `total` bytes. Once the reporter has sent what
// it still holds, no "Downloading" event can follow the first "Installing" one.
Result<ReleasePlan> download_with_progress(ReleasePlan plan, const InstallFolders& folders,
                                           const std::string& mirror,
                                           const PipelineSettings& settings, const EventSink& sink,
                                           const Unpacker& unpacker, std::uint64_t total) {
  auto [sender, receiver] = make_channel<ProgressMessage>(kProgressCapacity);
  std::jthread reporter([receiver = std::move(receiver), total, &sink]() mutable {
    run_progress_reporter(std::move(receiver), total, sink);
  });
  // Our sender goes with the call, so the reporter can end.
  auto downloaded =
      download_all(std::move(plan), folders, mirror, settings, sink, std::move(sender), unpacker);
  reporter.join();
  return downloaded;
}

bool all_downloaded(const ReleasePlan& plan) {
  return std::all_of(plan.components.begin(), plan.components.end(),
                     [](const ReleaseComponent& c) { return c.download.path.has_value(); });
}

// The plan with each component's staging outcome in its record.
ReleasePlan with_staging(ReleasePlan plan, StagedRelease staged) {
  for (std::size_t i = 0; i < plan.components.size(); ++i) {
    plan.components[i].staging = std::move(staged.components[i]);
  }
  plan.bundle = std::move(staged.bundle);
  return plan;
}

}  // namespace

Result<ReleasePlan> download_release(ReleasePlan plan, const InstallFolders& folders,
                                     const std::string& mirror, const PipelineSettings& settings,
                                     const EventSink& sink) {
  const auto logger = log::get(log::kMain);
  // An archive named under several roles is fetched once, and counted once.
  const std::uint64_t total = download_size(plan);
  logger->debug("total download size: {}", total);
  ReleaseRoom room(room_plan(plan, folders), settings.seven_zip);
  if (auto enough = room.check(); !enough) return enough.failure();
  Unpacker unpacker(plan.components.size(), plan.application,
                    {folders.components, *folders.bundle, settings.seven_zip}, &room);
  auto downloaded =
      download_with_progress(std::move(plan), folders, mirror, settings, sink, unpacker, total);
  // Every byte is in: what still unpacks is the installation's work now, and the page is told so.
  if (downloaded && all_downloaded(downloaded.value())) {
    unpacker.tell_unpacking([&sink](const std::string& role) {
      update_install_state(sink, InstallState::installing, role);
    });
  }
  StagedRelease staged = unpacker.finish();
  if (!downloaded) {
    logger->error("Failed to download files: {}", log::escaped(downloaded.error()));
    return downloaded.failure();
  }
  logger->info("Download finished");
  ReleasePlan done = with_staging(std::move(downloaded.value()), std::move(staged));
  for (const ReleaseComponent& c : done.components) {
    // The installation fails as the first archive without a verified file did, and says why
    // with its own words, so that the page's details and a script's message say what happened.
    if (!c.download.path && !c.unchanged) {
      const Error& why = c.download_failure;
      return fail("Download failed" + (why.text.empty() ? std::string() : ": " + why.text),
                  why.kind);
    }
  }
  return done;
}

}  // namespace fetchwell
