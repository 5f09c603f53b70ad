#include "pipeline.h"

#include <algorithm>
#include <numeric>
#include <thread>
#include <vector>

#include "core/guarded.h"
#include "core/log.h"
#include "core/task_pool.h"
#include "download/archive_reuse.h"
#include "download/cache_cleaning.h"
#include "download/cache_names.h"
#include "download/component_download.h"
#include "download/download_journal.h"
#include "download/free_space.h"
#include "download/kept_archives.h"
#include "download/progress_reporter.h"
#include "feed/feed.h"
#include "feed/feed_location.h"
#include "install/appdata.h"
#include "install/bundle.h"
#include "install/bundle_version.h"
#include "install/components.h"
#include "install/extract.h"
#include "install/install_lock.h"
#include "install/plain_name.h"
#include "install/registry.h"
#include "install/release_room.h"
#include "install/shared_archives.h"
#include "install/staging.h"
#include "install/unchanged_components.h"
#include "install/unpacker.h"
#include "install/version_order.h"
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

// The application data folder, made, and this user's only installation of the product locked
// in it until the installation ends.
struct DataFolder {
  std::filesystem::path path;
  InstallLock lock;
};

Result<DataFolder> lock_data_folder(Platform platform, const InstallArgs& args) {
  auto data = get_appdata_dir(platform, args.name);
  if (!data) return data.failure();
  auto made = make_dir_exist(data.value());
  if (!made) return made.failure();
  auto lock = InstallLock::take(data.value(), args.name);
  if (!lock) return lock.failure();
  return DataFolder{data.value(), std::move(lock.value())};
}

struct Folders {
  std::filesystem::path data;
  std::filesystem::path components;
  std::filesystem::path cache;
};

Folders folders_of(const std::filesystem::path& data, const InstallArgs& args) {
  return {data, data / args.app_id, data / "installer-cache"};
}

Result<Folders> make_folders(const std::filesystem::path& data, const InstallArgs& args) {
  const Folders folders = folders_of(data, args);
  for (const auto& folder : {folders.components, folders.cache}) {
    auto made = make_dir_exist(folder);
    if (!made) return made.failure();
  }
  return folders;
}

// A pause a host asked for, told to whoever watches: "waiting N s as the host asked".
WaitNotice wait_notice(const EventSink& sink) {
  return [sink](std::chrono::milliseconds pause) {
    announce_wait(sink, static_cast<std::uint64_t>((pause.count() + 999) / 1000));
  };
}

// Feeds are read as patiently as archives: a busy or unreachable feed host is waited out for the
// same outage limit, with the same pauses.
FeedSettings patient_feed_settings(const PipelineSettings& settings, const EventSink& sink) {
  FeedSettings feed = settings.feed;
  feed.outage_limit = settings.outage_limit;
  feed.backoff = settings.backoff;
  feed.on_wait = wait_notice(sink);
  return feed;
}

struct Downloads {
  std::vector<LocalComponent> results;
  std::vector<bool> unchanged;         // installed as the feed names them: not downloaded
  std::vector<Error> failures;         // why a component has no verified file
  std::optional<std::string> failure;  // the first task that ended abnormally
};

// What the last installation kept of each component's archive, for the download to start from:
// an earlier run's partial download comes first; a role named twice has no predecessor to share.
std::vector<std::optional<KeptArchive>> find_predecessors(
    const Config& config, const std::filesystem::path& cache,
    const std::vector<std::optional<DownloadJournal>>& kept, const std::vector<bool>& unchanged) {
  const auto& components = config.componments;
  std::vector<std::optional<KeptArchive>> predecessors(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto same_role = [&](const Component& c) { return c.role == components[i].role; };
    if (kept[i] || unchanged[i] ||
        std::count_if(components.begin(), components.end(), same_role) > 1) {
      continue;
    }
    predecessors[i] = find_kept(cache, components[i].role);
  }
  return predecessors;
}

// The bytes the predecessor holds of the component's archive, put in its cache file: the journal
// its download resumes from, or what it had.
std::optional<DownloadJournal> start_from_predecessor(const Component& component,
                                                      const std::optional<KeptArchive>& predecessor,
                                                      const std::filesystem::path& cache_file,
                                                      const std::optional<DownloadJournal>& kept,
                                                      const PipelineSettings& settings) {
  if (!predecessor) return kept;
  auto client = create_http_client();
  if (!client) return kept;
  client->stop = settings.stop;
  client->connect_timeout = std::min(client->connect_timeout, settings.outage_limit);
  client->read_timeout = std::min(client->read_timeout, settings.outage_limit);
  return reuse_kept_archive(component, *predecessor, cache_file, client.value());
}

// One download task per component on a pool of kMaxDownloadsAtOnce threads, whatever the number
// of components, the largest first; returns when every task has ended. Each archive that arrives
// verified goes to `unpacker` at once. `kept` holds, per component, what an earlier run downloaded
// of its archive, `predecessors` what the last installation kept of it; an unchanged component is
// not downloaded and counts as done.
void download_all(const Config& config, const Folders& folders, const std::string& mirror,
                  const std::vector<std::size_t>& owners,
                  const std::vector<std::string>& cache_names,
                  const std::vector<std::optional<DownloadJournal>>& kept,
                  const std::vector<std::optional<KeptArchive>>& predecessors,
                  const PipelineSettings& settings, const EventSink& sink,
                  const Sender<ProgressMessage>& progress, const Unpacker& unpacker,
                  Downloads& downloads) {
  const auto& components = config.componments;
  // The hosts' connection limits hold for every archive of the installation.
  DownloadSettings shared;
  shared.outage_limit = settings.outage_limit;
  shared.backoff = settings.backoff;
  shared.speed_floor = settings.speed_floor;
  shared.on_wait = wait_notice(sink);
  const FeedSettings feed = patient_feed_settings(settings, sink);
  std::vector<std::optional<std::string>> failures(components.size());
  downloads.failures.resize(components.size());
  // The largest archives start first and the small ones fill the time beside them: a large one
  // started last, behind a queue of small ones, would be the last to finish by far.
  std::vector<std::size_t> order(components.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return components[a].size > components[b].size;
  });
  run_on_pool(components.size(), kMaxDownloadsAtOnce, [&](std::size_t at) {
    const std::size_t i = order[at];
    if (owners[i] != i) return;  // its archive is fetched by the first role that names it
    auto done = guarded<void>("download task", [&]() -> Result<void> {
      const Component& c = components[i];
      if (downloads.unchanged[i]) {
        downloads.results[i] = LocalComponent{c.role, c.version, c.size, c.md5, std::nullopt};
        progress.send(ProgressMessage{c.role, c.size});
        return {};
      }
      const auto cache_file = folders.cache / cache_names[i];
      const ComponentTask task{
          cache_file,
          mirror,
          feed,
          shared,
          start_from_predecessor(c, predecessors[i], cache_file, kept[i], settings),
          settings.stop};
      auto downloaded = download_componment(components[i], task, progress);
      downloads.results[i] = std::move(downloaded.record);
      downloads.failures[i] = std::move(downloaded.failure);
      if (downloads.results[i].path) unpacker.arrived(i);
      return {};
    });
    if (!done) failures[i] = done.error();
  });
  // The roles that share an archive share its outcome, each with its own record.
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (owners[i] == i) continue;
    const LocalComponent& owner = downloads.results[owners[i]];
    downloads.results[i] = LocalComponent{components[i].role, components[i].version,
                                          components[i].size, owner.md5, owner.path};
    downloads.failures[i] = downloads.failures[owners[i]];
  }
  for (auto& failure : failures) {
    if (failure) {
      downloads.failure = std::move(failure);
      break;
    }
  }
}

// Says in the log why the registry cannot be written, and passes the error on.
Error registry_failure(const Error& error) {
  log::get(log::kMain)->error("the registry cannot be written: {}", log::escaped(error.text));
  return error;
}

// Puts the downloaded release in place: the extra components and their registry, then the
// application bundle. Every archive was unpacked and checked before anything live changes, so a
// broken archive leaves the installed version as it was; the page still sees the steps up to the
// one that failed.
Result<void> install_release(const std::vector<LocalComponent>& downloads,
                             const std::vector<bool>& unchanged,
                             const std::vector<std::size_t>& owners, const StagedRelease& staged,
                             const Folders& folders, const std::filesystem::path& bundle,
                             const PipelineSettings& settings, const EventSink& sink) {
  ComponentList extras;
  ComponentList changing;  // the extras whose entries are replaced
  std::vector<const std::optional<Result<StagedComponent>>*> slots;  // null: unchanged
  std::vector<bool> unpacked_by_another;  // its archive is another role's, unpacked once
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (downloads[i].role == kInstallerRole) continue;
    extras.push_back(&downloads[i]);
    slots.push_back(unchanged[i] ? nullptr : &staged.components[owners[i]]);
    unpacked_by_another.push_back(owners[i] != i);
    if (!unchanged[i]) changing.push_back(&downloads[i]);
  }
  std::vector<const StagedComponent*> ready;
  for (std::size_t k = 0; k < extras.size(); ++k) {
    if (slots[k] == nullptr) {
      ready.push_back(nullptr);
      continue;
    }
    const auto& slot = *slots[k];
    Result<void> usable = {};
    if (!slot) {
      usable = fail("Failed to extract file");
    } else if (!*slot) {
      usable = slot->failure();
    } else if (unpacked_by_another[k]) {
      usable = check_component_entry(slot->value(), extras[k]->role);
    }
    if (!usable) {
      for (std::size_t j = 0; j <= k; ++j) announce_component(extras, j, sink);
      return usable;
    }
    ready.push_back(&slot->value());
  }
  if (!staged.bundle || !*staged.bundle) {
    for (std::size_t i = 0; i < extras.size(); ++i) announce_component(extras, i, sink);
    update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
    return staged.bundle ? staged.bundle->failure() : fail("Failed to run installer");
  }

  // The registry lets go of the roles about to change before any of them does, so that it never
  // names a version that is not installed; and a registry that cannot be written fails the
  // installation here, while everything live is still as it was.
  const auto registry = folders.data / kRegistryFile;
  if (auto withdrawn = withdraw_from_registry(registry, changing); !withdrawn) {
    return registry_failure(withdrawn.failure());
  }
  auto installed = install_components(extras, ready, folders.components, sink, settings.swap);
  if (!installed) return installed;
  if (auto written = write_components_json(registry, folders.components, extras); !written) {
    return registry_failure(written.failure());
  }
  log::get(log::kMain)->info("write components.json");
  // Without its manifest a component is only installed again next time.
  if (auto recorded = record_manifests(folders.data, extras, ready); !recorded) {
    log::get(log::kMain)->warn("{}", log::escaped(recorded.error()));
  }
  update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
  return move_bundle_into_place(staged.bundle->value(), bundle, settings.platform, settings.swap);
}

// The first component of the application archive, whose bundle the installation puts in place.
std::optional<std::size_t> application_index(const Config& config) {
  for (std::size_t i = 0; i < config.componments.size(); ++i) {
    if (config.componments[i].role == kInstallerRole) return i;
  }
  return std::nullopt;
}

// Reads the release's feed (the primary, else the mirror's) and checks the roles it names.
Result<Config> read_release(const InstallArgs& args, const std::string& mirror,
                            const PipelineSettings& settings, const EventSink& sink) {
  const auto logger = log::get(log::kMain);
  auto client = create_http_client();
  if (!client) return client.failure();
  client->stop = settings.stop;
  // A silence the operator would not wait out for an archive is not waited out for the feed.
  client->connect_timeout = std::min(client->connect_timeout, settings.outage_limit);
  client->read_timeout = std::min(client->read_timeout, settings.outage_limit);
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
                             const PipelineSettings& settings) {
  const auto bundle = bundle_path(settings, args.name);
  if (!bundle) return {};
  return check_floor(installed_bundle_version(*bundle), config.version, args);
}

// What is about to go live against the installed version, whatever the feed said: a feed can
// name one version and serve an archive of another, and a replacement digest from the mirror
// vouches only for the bytes.
Result<void> check_staged_not_older(const StagedRelease& staged,
                                    const std::filesystem::path& bundle, const InstallArgs& args) {
  if (!staged.bundle || !*staged.bundle) return {};
  const auto installed = installed_bundle_version(bundle);
  const auto offered = installed_bundle_version(staged.bundle->value().bundle);
  return check_floor(installed, offered.value_or("bundle that names no version"), args);
}

// Before anything else, a run heals what a killed one left: a live entry missing between two
// renames is put back and the leftovers go, then the registry keeps only what is installed.
void recover(const std::filesystem::path& data, const InstallArgs& args,
             const PipelineSettings& settings) {
  const Folders folders = folders_of(data, args);
  remove_leftovers(folders.data);
  remove_leftovers(folders.components);
  // Other products' installers work in the applications folder too: only our bundle's entries.
  if (const auto bundle = bundle_path(settings, args.name)) {
    remove_leftovers(bundle->parent_path(), bundle->filename().string());
  }
  if (auto pruned = prune_registry(folders.data / kRegistryFile); !pruned) {
    log::get(log::kMain)->warn("{}", log::escaped(pruned.error()));
  }
}

// Where an installation writes: the data folder's parts and the bundle's place.
struct Places {
  Folders folders;
  std::filesystem::path bundle;
};

// The folders made and the bundle's place found.
Result<Places> prepare_places(const std::filesystem::path& data, const InstallArgs& args,
                              const PipelineSettings& settings) {
  auto folders = make_folders(data, args);
  if (!folders) return folders.failure();
  auto bundle = bundle_path(settings, args.name);
  if (!bundle) return fail("Could not find the applications folder");
  return Places{folders.value(), *bundle};
}

// What each archive needs: its bytes still to fetch into the cache, and its room once unpacked
// beside the entry it replaces.
std::vector<PlannedArchive> room_plan(const Config& config, const Places& places,
                                      const std::vector<std::size_t>& owners,
                                      const std::vector<std::string>& cache_names,
                                      const std::vector<std::optional<DownloadJournal>>& kept,
                                      const std::vector<bool>& unchanged) {
  std::vector<PlannedArchive> plan;
  for (std::size_t i = 0; i < config.componments.size(); ++i) {
    const Component& component = config.componments[i];
    // Nothing to fetch or unpack: an unchanged component, or a role whose archive the first role
    // naming it fetches and unpacks.
    if (unchanged[i] || owners[i] != i) {
      plan.push_back({places.folders.cache / cache_names[i], places.folders.components, 0, 0});
      continue;
    }
    std::uint64_t in_place = 0;
    for (const PartRange& range : kept[i] ? kept[i]->ranges : std::vector<PartRange>{}) {
      in_place += range.last + 1 - range.first;
    }
    const bool application = component.role == kInstallerRole;
    plan.push_back({places.folders.cache / cache_names[i],
                    application ? places.bundle.parent_path() : places.folders.components,
                    component.size - std::min(component.size, in_place), component.size});
  }
  return plan;
}

bool all_downloaded(const std::vector<LocalComponent>& results) {
  return std::all_of(results.begin(), results.end(),
                     [](const LocalComponent& result) { return result.path.has_value(); });
}

// Downloads every archive at once into `downloads` while the page is told the progress; each one
// that arrives verified is unpacked into its staging folder meanwhile. What an earlier run
// downloaded of these archives is completed, and the rest of the cache emptied. The staged
// release, once every archive is in.
Result<StagedRelease> download_release(const Config& config, const Places& places,
                                       const std::string& mirror,
                                       const std::vector<std::size_t>& owners,
                                       const PipelineSettings& settings, const EventSink& sink,
                                       Downloads& downloads) {
  const auto logger = log::get(log::kMain);
  const auto cache_names = cache_file_names(config.componments);
  const auto kept = clean_cache(places.folders.cache, config.componments, cache_names);
  downloads.unchanged =
      find_unchanged(config.componments, places.folders.data, places.folders.components);
  // Roles that share one archive stay only together: it is fetched and unpacked for all of them.
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (!downloads.unchanged[i]) downloads.unchanged[owners[i]] = false;
  }
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (!downloads.unchanged[owners[i]]) downloads.unchanged[i] = false;
  }
  const auto predecessors =
      find_predecessors(config, places.folders.cache, kept, downloads.unchanged);
  // An archive named under several roles is fetched once, and counted once.
  const std::uint64_t total = download_size(config.componments, owners);
  logger->debug("total download size: {}", total);
  ReleaseRoom room(room_plan(config, places, owners, cache_names, kept, downloads.unchanged),
                   settings.seven_zip);
  if (auto enough = room.check(); !enough) return enough.failure();
  downloads.results.resize(config.componments.size());
  Unpacker unpacker(downloads.results, application_index(config),
                    {places.folders.components, places.bundle, settings.seven_zip}, &room);
  std::jthread reporter;
  {
    auto [sender, receiver] = make_channel<ProgressMessage>(kProgressCapacity);
    reporter = std::jthread([receiver = std::move(receiver), total, &sink]() mutable {
      run_progress_reporter(std::move(receiver), total, sink);
    });
    download_all(config, places.folders, mirror, owners, cache_names, kept, predecessors, settings,
                 sink, sender, unpacker, downloads);
  }  // our sender goes here, on every path, so the reporter can end
  // Every task has returned; once the reporter has sent what it still holds, no "Downloading"
  // event can follow the first "Installing" one.
  reporter.join();
  // Every byte is in: what still unpacks is the installation's work now, and the page is told so.
  if (!downloads.failure && all_downloaded(downloads.results)) {
    unpacker.tell_unpacking([&sink](const std::string& role) {
      update_install_state(sink, InstallState::installing, role);
    });
  }
  StagedRelease staged = unpacker.finish();
  if (downloads.failure) {
    logger->error("Failed to download files: {}", log::escaped(*downloads.failure));
    return fail(*downloads.failure);
  }
  logger->info("Download finished");
  for (std::size_t i = 0; i < downloads.results.size(); ++i) {
    // The installation fails as the first archive without a verified file did, and says why
    // with its own words, so that the page's details and a script's message say what happened.
    if (!downloads.results[i].path && !downloads.unchanged[i]) {
      const Error& why = downloads.failures[i];
      return fail("Download failed" + (why.text.empty() ? std::string() : ": " + why.text),
                  why.kind);
    }
  }
  return staged;
}

// Once the release is in place its archives are kept, the application's last, so that it goes
// last when the disk has no room for them all; their journals go.
void keep_archives(const Config& config, const std::vector<LocalComponent>& downloads,
                   const std::filesystem::path& cache, std::optional<std::uint64_t> free_floor) {
  const auto logger = log::get(log::kMain);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (downloads[i].role != kInstallerRole) order.push_back(i);
  }
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (downloads[i].role == kInstallerRole) order.push_back(i);
  }
  std::error_code ec;
  for (const std::size_t i : order) {
    if (!downloads[i].path) continue;  // unchanged: its archive stays as it was kept
    const std::filesystem::path archive = *downloads[i].path;
    // An archive several roles share is kept once, under the first of them.
    if (!std::filesystem::exists(std::filesystem::symlink_status(archive, ec))) continue;
    std::filesystem::remove(journal_path(archive), ec);
    Component kept = config.componments[i];
    kept.md5 = downloads[i].md5;  // the digest the file passed
    if (auto moved = keep_archive(cache, kept, archive); !moved) {
      logger->warn("{}", log::escaped(moved.error()));
      std::filesystem::remove(archive, ec);
      continue;
    }
    logger->debug("kept the archive of {} {}", log::escaped(kept.role), log::escaped(kept.version));
  }
  keep_within_budget(cache, free_floor);
}

}  // namespace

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

namespace {

// A stopped installation ends between its steps, before anything live changes, whatever the step
// it was in made of the stop.
bool stopped(const PipelineSettings& settings) { return settings.stop.stop_requested(); }

Error interrupted() { return fail("the installation was interrupted", FailureKind::interrupted); }

Result<void> install(const InstallArgs& args, const EventSink& sink,
                     const PipelineSettings& settings) {
  auto names_ok = check_names(args);
  if (!names_ok) return names_ok;
  auto data = lock_data_folder(settings.platform, args);
  if (!data) return data.failure();
  recover(data->path, args, settings);

  update_install_state(sink, InstallState::parsing);
  const std::string mirror =
      mirror_feed_url(settings.mirror_base_url, args.business, args.product, args.brand);
  auto config = read_release(args, mirror, settings, sink);
  if (stopped(settings)) return interrupted();
  if (!config) return config.failure();
  auto not_older = check_not_older(config.value(), args, settings);
  if (!not_older) return not_older;
  auto places = prepare_places(data->path, args, settings);
  if (!places) return places.failure();

  Downloads downloads;
  const auto owners = archive_owners(config->componments);
  auto staged =
      download_release(config.value(), places.value(), mirror, owners, settings, sink, downloads);
  // The staged release goes with `staged`: its staging folders are removed on the way out.
  if (stopped(settings)) return interrupted();
  if (!staged) return staged.failure();
  auto not_older_staged = check_staged_not_older(staged.value(), places->bundle, args);
  if (!not_older_staged) return not_older_staged;
  auto installed = install_release(downloads.results, downloads.unchanged, owners, staged.value(),
                                   places->folders, places->bundle, settings, sink);
  if (!installed) return installed;

  log::get(log::kMain)->info("installer completed");
  keep_archives(config.value(), downloads.results, places->folders.cache, settings.kept_free_floor);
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
