// Installing a release's extra components into the product's component folder. Every component
// is unpacked and checked in a staging folder before any of them replaces what is installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/result.h"
#include "download/local_component.h"
#include "install/component_manifest.h"
#include "install/staging.h"

namespace fetchwell {

// Downloaded components, each with the archive in `path`, in release order.
using ComponentList = std::vector<const LocalComponent*>;

// One component's archive unpacked into a staging folder of the component folder and checked,
// waiting to move into place.
struct StagedComponent {
  StagingFolder staging;
  std::vector<std::string> entries;  // the staging folder's top-level entries
  std::vector<std::string> live;     // what each of them is called once in place
  std::vector<ManifestEntry> files;  // what they hold, under their live names
};

// Unpacks a component's archive with `seven_zip` into a staging folder of `component_dir` and
// checks it: 7z's verdict, the entry the registry will name, links that stay inside their entry.
// Nothing live changes.
Result<StagedComponent> stage_component(const LocalComponent& c,
                                        const std::filesystem::path& component_dir,
                                        const std::optional<std::filesystem::path>& seven_zip);

// Whether a staged archive that another role unpacked brings `role`'s entry too (the archive
// named under several roles, unpacked once).
Result<void> check_component_entry(const StagedComponent& staged, const std::string& role);

// Emits the "Installing" event of the `i`-th component: its role, and the share of ninety that the
// components before it make up of all of them.
void announce_component(const ComponentList& components, std::size_t i, const EventSink& sink);

// An extra component on its way in: its download, and its archive staged. Without a staged
// archive it stays as it is installed.
struct IncomingComponent {
  const LocalComponent* component = nullptr;
  const StagedComponent* staged = nullptr;
};

// Announces each component, then moves its staged entries into place over the old ones with
// `method`. A component without a staged archive stays as it is installed (announced all the
// same); roles that share one staged archive have it moved into place once, on the first one's
// turn. The archives stay in the cache, to be kept.
Result<void> install_components(const std::vector<IncomingComponent>& components,
                                const std::filesystem::path& component_dir, const EventSink& sink,
                                SwapMethod method = SwapMethod::one_step);

}  // namespace fetchwell
