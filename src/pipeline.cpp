#include "pipeline.h"

#include <algorithm>
#include <exception>
#include <semaphore>
#include <thread>
#include <vector>

#include "appdata.h"
#include "bundle.h"
#include "cache_cleaning.h"
#include "cache_names.h"
#include "component_download.h"
#include "components.h"
#include "extract.h"
#include "feed.h"
#include "feed_location.h"
#include "free_space.h"
#include "guarded.h"
#include "install_lock.h"
#include "log.h"
#include "plain_name.h"
#include "process.h"
#include "progress_reporter.h"
#include "registry.h"
#include "staging.h"
#include "unpacker.h"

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

Result<Folders> make_folders(const std::filesystem::path& data, const InstallArgs& args) {
  Folders folders{data, data / args.app_id, data / "installer-cache"};
  for (const auto& folder : {folders.components, folders.cache}) {
    auto made = make_dir_exist(folder);
    if (!made) return made.failure();
  }
  return folders;
}

struct Downloads {
  std::vector<LocalComponent> results;
  std::optional<std::string> failure;  // the first task that ended abnormally
};

// One task per component, at most kMaxDownloadsAtOnce of them downloading at a time; returns
// when every task has ended. Each archive that arrives verified goes to `unpacker` at once.
void download_all(const Config& config, const Folders& folders, const std::string& mirror,
                  const FeedSettings& feed, const Sender<ProgressMessage>& progress,
                  const Unpacker& unpacker, Downloads& downloads) {
  const auto& components = config.componments;
  const auto cache_names = cache_file_names(components);
  std::counting_semaphore<> turns(kMaxDownloadsAtOnce);
  std::vector<std::optional<std::string>> failures(components.size());
  {
    std::vector<std::jthread> tasks;
    for (std::size_t i = 0; i < components.size(); ++i) {
      try {
        tasks.emplace_back([&, i, sender = progress]() mutable {
          turns.acquire();
          auto done = guarded<void>("download task", [&]() -> Result<void> {
            downloads.results[i] = download_componment(
                components[i], folders.cache / cache_names[i], mirror, std::move(sender), feed);
            if (downloads.results[i].path) unpacker.arrived(i);
            return {};
          });
          if (!done) failures[i] = done.error();
          turns.release();
        });
      } catch (const std::exception& e) {
        failures[i] = e.what();  // the task could not even start
        break;
      }
    }
  }  // the tasks are joined here
  for (auto& failure : failures) {
    if (failure) {
      downloads.failure = std::move(failure);
      break;
    }
  }
}

// Puts the downloaded release in place: the extra components and their registry, then the
// application bundle. Every archive was unpacked and checked before anything live changes, so a
// broken archive leaves the installed version as it was; the page still sees the steps up to the
// one that failed.
Result<void> install_release(const std::vector<LocalComponent>& downloads,
                             const StagedRelease& staged, const Folders& folders,
                             const std::filesystem::path& bundle, const PipelineSettings& settings,
                             const EventSink& sink) {
  ComponentList extras;
  std::vector<const std::optional<Result<StagedComponent>>*> slots;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (downloads[i].role == kInstallerRole) continue;
    extras.push_back(&downloads[i]);
    slots.push_back(&staged.components[i]);
  }
  std::vector<const StagedComponent*> ready;
  for (std::size_t k = 0; k < extras.size(); ++k) {
    const auto& slot = *slots[k];
    if (!slot || !*slot) {
      for (std::size_t j = 0; j <= k; ++j) announce_component(extras, j, sink);
      return slot ? slot->failure() : fail("Failed to extract file");
    }
    ready.push_back(&slot->value());
  }
  if (!staged.bundle || !*staged.bundle) {
    for (std::size_t i = 0; i < extras.size(); ++i) announce_component(extras, i, sink);
    update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
    return staged.bundle ? staged.bundle->failure() : fail("Failed to run installer");
  }

  auto installed = install_components(extras, ready, folders.components, sink);
  if (!installed) return installed;
  // The product reads its registry under this name, misspelling included.
  if (write_components_json(folders.data / "componments.json", folders.components, extras)) {
    log::get(log::kMain)->info("write components.json");
  }
  update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
  return move_bundle_into_place(staged.bundle->value(), bundle, settings.platform);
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
                            const PipelineSettings& settings) {
  const auto logger = log::get(log::kMain);
  auto client = create_http_client();
  if (!client) return client.failure();
  client->stop = settings.stop;
  // A silence the operator would not wait out for an archive is not waited out for the feed.
  client->connect_timeout = std::min(client->connect_timeout, settings.outage_limit);
  client->read_timeout = std::min(client->read_timeout, settings.outage_limit);
  auto config = parse_yml(client.value(), args.feed_url, mirror, settings.feed);
  if (!config) {
    logger->error("Failed to parse yml: {}", log::escaped(config.error()));
    return config.failure();
  }
  logger->info("get config finish, version: {}", log::escaped(config->version));
  auto roles_ok = check_roles(config.value());
  if (!roles_ok) return roles_ok.failure();
  return config;
}

// Where an installation writes: the data folder's parts and the bundle's place.
struct Places {
  Folders folders;
  std::filesystem::path bundle;
};

// The folders made and the bundle's place found, with whatever earlier runs left there removed.
Result<Places> prepare_places(const std::filesystem::path& data, const InstallArgs& args,
                              const PipelineSettings& settings) {
  auto folders = make_folders(data, args);
  if (!folders) return folders.failure();
  auto bundle = bundle_path(settings, args.name);
  if (!bundle) return fail("Could not find the applications folder");
  clean_cache(folders->cache);
  for (const auto& folder : {folders->data, folders->components, bundle->parent_path()}) {
    remove_leftovers(folder);
  }
  return Places{folders.value(), *bundle};
}

// Downloads every archive at once into `downloads` while the page is told the progress; each one
// that arrives verified is unpacked into its staging folder meanwhile. The staged release, once
// every archive is in.
Result<StagedRelease> download_release(const Config& config, const Places& places,
                                       const std::string& mirror, const PipelineSettings& settings,
                                       const EventSink& sink, Downloads& downloads) {
  const auto logger = log::get(log::kMain);
  const std::uint64_t total = calc_totol_download_size(config);
  logger->debug("total download size: {}", total);
  auto room = check_free_space(places.folders.cache, total);
  if (!room) return room.failure();
  downloads.results.resize(config.componments.size());
  Unpacker unpacker(downloads.results, application_index(config),
                    {places.folders.components, places.bundle, settings.seven_zip});
  std::jthread reporter;
  {
    auto [sender, receiver] = make_channel<ProgressMessage>(kProgressCapacity);
    reporter = std::jthread(run_progress_reporter, std::move(receiver), total, sink);
    download_all(config, places.folders, mirror, settings.feed, sender, unpacker, downloads);
  }  // our sender goes here, on every path, so the reporter can end
  // Every task has returned; once the reporter has sent what it still holds, no "Downloading"
  // event can follow the first "Installing" one.
  reporter.join();
  StagedRelease staged = unpacker.finish();
  if (downloads.failure) {
    logger->error("Failed to download files: {}", log::escaped(*downloads.failure));
    return fail(*downloads.failure);
  }
  logger->info("Download finished");
  for (const auto& result : downloads.results) {
    if (!result.path) return fail("Download failed");
  }
  return staged;
}

// The application archive leaves the cache once its bundle is in place.
void remove_application_archive(const std::vector<LocalComponent>& downloads) {
  std::error_code ec;
  for (const auto& result : downloads) {
    if (result.role == kInstallerRole && std::filesystem::remove(*result.path, ec)) {
      log::get(log::kMain)->debug("Removed installer file");
      break;
    }
  }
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

  update_install_state(sink, InstallState::parsing);
  const std::string mirror =
      mirror_feed_url(settings.mirror_base_url, args.business, args.product, args.brand);
  auto config = read_release(args, mirror, settings);
  if (stopped(settings)) return interrupted();
  if (!config) return config.failure();
  auto places = prepare_places(data->path, args, settings);
  if (!places) return places.failure();

  Downloads downloads;
  auto staged = download_release(config.value(), places.value(), mirror, settings, sink, downloads);
  // The staged release goes with `staged`: its staging folders are removed on the way out.
  if (stopped(settings)) return interrupted();
  if (!staged) return staged.failure();
  auto installed = install_release(downloads.results, staged.value(), places->folders,
                                   places->bundle, settings, sink);
  if (!installed) return installed;

  log::get(log::kMain)->info("installer completed");
  remove_application_archive(downloads.results);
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
