#include "pipeline/pipeline.h"

#include <compare>
#include <optional>
#include <string>
#include <variant>

#include "core/log.h"
#include "feed/feed.h"
#include "feed/feed_location.h"
#include "install/bundle_version.h"
#include "install/components.h"
#include "install/plain_name.h"
#include "install/version_order.h"
#include "pipeline/install_folders.h"
#include "pipeline/release_download.h"
#include "pipeline/release_install.h"
#include "pipeline/release_plan.h"
#include "platform/process.h"

namespace fetchwell {

namespace {

// The name and identifier name folders of their own, and every role an entry of the component
// folder: a feed or a page must not be able to point any of them elsewhere.
Result<void> check_names(const InstallArgs& args) {
  if (!is_plain_name(args.name)) return fail("invalid application name: " + log::quoted(args.name));
  if (!is_plain_name(args.app_id)) {
    return fail("invalid application id: " + log::quoted(args.app_id));
  }
  return {};
}

Result<void> check_roles(const Config& config) {
  for (const auto& component : config.componments) {
    auto checked = check_role(component.role);
    if (!checked) return fail(checked.error(), FailureKind::bad_feed);
  }
  return {};
}

// Reads the release's feed (the primary, else the mirror's) and checks the roles it names.
Result<Config> read_release(const InstallArgs& args, const std::string& mirror,
                            const PipelineSettings& settings, const EventSink& sink) {
  const auto logger = log::get(log::kMain);
  // A silence the operator would not wait out for an archive is not waited out for the feed.
  auto client = stoppable_client(settings);
  if (!client) return client.failure();
  client->speed_floor = settings.speed_floor;
  client->speed_window = settings.outage_limit;
  auto config =
      parse_yml(client.value(), args.feed_url, mirror, patient_feed_settings(settings, sink));
  if (!config) {
    logger->error("Failed to parse yml: {}", log::escaped(config.error()));
    return config.failure();
  }
  logger->info("get config finish, version: {}", log::escaped(config->version));
  auto roles_ok = check_roles(config.value());
  if (!roles_ok) return roles_ok.failure();
  return config;
}

// An update never goes back: a release older than the installed application is refused. The
// same version installs again, as a repair; with no installed version to read there is no floor,
// but once there is one, an offered version that cannot be placed in the order is refused rather
// than let past it.
Result<void> check_floor(const std::optional<std::string>& installed, const std::string& offered,
                         const InstallArgs& args) {
  if (!installed || !is_version(*installed)) return {};
  const auto order = compare_versions(offered, *installed);
  if (order && *order != std::strong_ordering::less) return {};
  const std::string error =
      "the installed " + args.name + " " + *installed + " is newer than the offered " + offered;
  log::get(log::kMain)->error("{}", log::escaped(error));
  return fail(error, FailureKind::untrusted);
}

// The version the feed offers (the primary's or the mirror's) against the installed one, before
// anything is fetched.
Result<void> check_not_older(const Config& config, const InstallArgs& args,
                             const InstallFolders& folders) {
  if (!folders.bundle) return {};
  return check_floor(installed_bundle_version(*folders.bundle), config.version, args);
}

// What is about to go live against the installed version, whatever the feed said: a feed can
// name one version and serve an archive of another, and a replacement digest from the mirror
// vouches only for the bytes.
Result<void> check_staged_not_older(const ReleasePlan& release, const std::filesystem::path& bundle,
                                    const InstallArgs& args) {
  const auto* staged = std::get_if<StagedBundle>(&release.bundle);
  if (!staged) return {};
  const auto installed = installed_bundle_version(bundle);
  const auto offered = installed_bundle_version(staged->bundle);
  return check_floor(installed, offered.value_or("bundle that names no version"), args);
}

// A stopped installation ends between its steps, before anything live changes, whatever the step
// it was in made of the stop.
bool stopped(const PipelineSettings& settings) { return settings.stop.stop_requested(); }

Error interrupted() { return fail("the installation was interrupted", FailureKind::interrupted); }

Result<void> install(const InstallArgs& args, const EventSink& sink,
                     const PipelineSettings& settings) {
  auto names_ok = check_names(args);
  if (!names_ok) return names_ok;
  auto folders = find_install_folders(args, settings);
  if (!folders) return folders.failure();
  auto lock = lock_installation(folders.value(), args);
  if (!lock) return lock.failure();
  recover(folders.value());

  update_install_state(sink, InstallState::parsing);
  const std::string mirror =
      mirror_feed_url(settings.mirror_base_url, args.business, args.product, args.brand);
  auto config = read_release(args, mirror, settings, sink);
  if (stopped(settings)) return interrupted();
  if (!config) return config.failure();
  auto not_older = check_not_older(config.value(), args, folders.value());
  if (!not_older) return not_older;
  auto made = make_install_folders(folders.value());
  if (!made) return made;

  auto release = download_release(plan_release(config.value(), folders.value()), folders.value(),
                                  mirror, settings, sink);
  // The staged release goes with `release`: its staging folders are removed on the way out.
  if (stopped(settings)) return interrupted();
  if (!release) return release.failure();
  auto not_older_staged = check_staged_not_older(release.value(), *folders->bundle, args);
  if (!not_older_staged) return not_older_staged;
  auto installed = install_release(release.value(), folders.value(), settings, sink);
  if (!installed) return installed;

  log::get(log::kMain)->info("installer completed");
  keep_archives(release.value(), folders->cache, settings.kept_free_floor);
  return {};
}

}  // namespace

Result<void> run_install(const InstallArgs& args, const EventSink& sink,
                         const PipelineSettings& settings) {
  // An archiver still unpacking when the stop comes is ended, and none starts after it.
  const EndProcessesOnStop archivers(settings.stop);
  auto installed = install(args, sink, settings);
  if (!installed && stopped(settings)) return interrupted();
  return installed;
}

}  // namespace fetchwell
