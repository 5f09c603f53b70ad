#include "pipeline/release_install.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "download/download_journal.h"
#include "download/kept_archives.h"
#include "install/bundle.h"
#include "install/components.h"
#include "install/registry.h"
#include "install/unchanged_components.h"

namespace fetchwell {

namespace {

// Says in the log why the registry cannot be written, and passes the error on.
Error registry_failure(const Error& error) {
  log::get(log::kMain)->error("the registry cannot be written: {}", log::escaped(error.text));
  return error;
}

// The staged archive that puts the component at `index` in place: its own, or that of the role
// whose archive it shares, which must bring its entry too; else why there is none.
Result<const StagedComponent*> staged_archive(const ReleasePlan& release, std::size_t index) {
  const ReleaseComponent& c = release.components[index];
  auto staged = staged_of(release.components[c.owner].staging, "Failed to extract file");
  if (!staged || c.owns_archive(index)) return staged;
  if (auto brings = check_component_entry(*staged.value(), c.download.role); !brings) {
    return brings.failure();
  }
  return staged;
}

// The extras: every component but the application archive, in the release's order.
ComponentList extras_of(const ReleasePlan& release) {
  ComponentList extras;
  for (const ReleaseComponent& c : release.components) {
    if (c.download.role != kInstallerRole) extras.push_back(&c.download);
  }
  return extras;
}

// Each extra with the staged archive that puts it in place (none when it is unchanged); when one
// has none to use, the page sees every extra up to it.
Result<std::vector<IncomingComponent>> incoming_extras(const ReleasePlan& release,
                                                       const ComponentList& extras,
                                                       const EventSink& sink) {
  std::vector<IncomingComponent> incoming;
  for (std::size_t i = 0; i < release.components.size(); ++i) {
    const ReleaseComponent& c = release.components[i];
    if (c.download.role == kInstallerRole) continue;
    if (c.unchanged) {
      incoming.push_back({&c.download, nullptr});
      continue;
    }
    auto staged = staged_archive(release, i);
    if (!staged) {
      for (std::size_t j = 0; j <= incoming.size(); ++j) announce_component(extras, j, sink);
      return staged.failure();
    }
    incoming.push_back({&c.download, staged.value()});
  }
  return incoming;
}

}  // namespace

Result<void> install_release(const ReleasePlan& release, const InstallFolders& folders,
                             const PipelineSettings& settings, const EventSink& sink) {
  const ComponentList extras = extras_of(release);
  auto incoming = incoming_extras(release, extras, sink);
  if (!incoming) return incoming.failure();
  auto bundle = staged_of(release.bundle, "Failed to run installer");
  if (!bundle) {
    for (std::size_t i = 0; i < extras.size(); ++i) announce_component(extras, i, sink);
    update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
    return bundle.failure();
  }
  ComponentList changing;  // the extras whose entries are replaced
  for (const IncomingComponent& extra : incoming.value()) {
    if (extra.staged != nullptr) changing.push_back(extra.component);
  }

  // The registry lets go of the roles about to change before any of them does, so that it never
  // names a version that is not installed; and a registry that cannot be written fails the
  // installation here, while everything live is still as it was.
  const auto registry = folders.data / kRegistryFile;
  if (auto withdrawn = withdraw_from_registry(registry, changing); !withdrawn) {
    return registry_failure(withdrawn.failure());
  }
  auto installed = install_components(incoming.value(), folders.components, sink, settings.swap);
  if (!installed) return installed;
  if (auto written = write_components_json(registry, folders.components, extras); !written) {
    return registry_failure(written.failure());
  }
  log::get(log::kMain)->info("write components.json");
  // Without its manifest a component is only installed again next time.
  if (auto recorded = record_manifests(folders.data, incoming.value()); !recorded) {
    log::get(log::kMain)->warn("{}", log::escaped(recorded.error()));
  }
  update_install_state(sink, InstallState::installing, std::string(kInstallerRole));
  return move_bundle_into_place(*bundle.value(), *folders.bundle, settings.platform, settings.swap);
}

void keep_archives(const ReleasePlan& release, const std::filesystem::path& cache,
                   std::optional<std::uint64_t> free_floor) {
  const auto logger = log::get(log::kMain);
  std::vector<const ReleaseComponent*> order;
  for (const ReleaseComponent& c : release.components) {
    if (c.download.role != kInstallerRole) order.push_back(&c);
  }
  for (const ReleaseComponent& c : release.components) {
    if (c.download.role == kInstallerRole) order.push_back(&c);
  }
  std::error_code ec;
  for (const ReleaseComponent* c : order) {
    if (!c->download.path) continue;  // unchanged: its archive stays as it was kept
    const std::filesystem::path archive = *c->download.path;
    // An archive several roles share is kept once, under the first of them.
    if (!std::filesystem::exists(std::filesystem::symlink_status(archive, ec))) continue;
    std::filesystem::remove(journal_path(archive), ec);
    Component kept = c->feed;
    kept.md5 = c->download.md5;  // the digest the file passed
    if (auto moved = keep_archive(cache, kept, archive); !moved) {
      logger->warn("{}", log::escaped(moved.error()));
      std::filesystem::remove(archive, ec);
      continue;
    }
    logger->debug("kept the archive of {} {}", log::escaped(kept.role), log::escaped(kept.version));
  }
  keep_within_budget(cache, free_floor);
}

}  // namespace fetchwell
