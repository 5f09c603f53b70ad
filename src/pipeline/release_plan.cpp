#include "pipeline/release_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "download/cache_cleaning.h"
#include "download/cache_names.h"
#include "install/shared_archives.h"
#include "install/unchanged_components.h"

namespace fetchwell {

namespace {

std::optional<std::size_t> application_index(const Config& config) {
  for (std::size_t i = 0; i < config.componments.size(); ++i) {
    if (config.componments[i].role == kInstallerRole) return i;
  }
  return std::nullopt;
}

// Roles that share one archive stay only together: it is fetched and unpacked for all of them.
void unchanged_only_together(std::vector<ReleaseComponent>& components) {
  for (const ReleaseComponent& c : components) {
    if (!c.unchanged) components[c.owner].unchanged = false;
  }
  for (ReleaseComponent& c : components) {
    if (!components[c.owner].unchanged) c.unchanged = false;
  }
}

// What the last installation kept of each component's archive, for the download to start from:
// an earlier run's partial download comes first; a role named twice has no predecessor to share.
void find_predecessors(std::vector<ReleaseComponent>& components,
                       const std::filesystem::path& cache) {
  for (ReleaseComponent& c : components) {
    const auto same_role = [&](const ReleaseComponent& other) {
      return other.feed.role == c.feed.role;
    };
    if (c.journal || c.unchanged ||
        std::count_if(components.begin(), components.end(), same_role) > 1) {
      continue;
    }
    c.predecessor = find_kept(cache, c.feed.role);
  }
}

}  // namespace

ReleasePlan plan_release(const Config& config, const InstallFolders& folders) {
  const auto& components = config.componments;
  const auto owners = archive_owners(components);
  const auto cache_names = cache_file_names(components);
  auto journals = clean_cache(folders.cache, components, cache_names);
  const auto unchanged = find_unchanged(components, folders.data, folders.components);
  ReleasePlan plan;
  plan.application = application_index(config);
  for (std::size_t i = 0; i < components.size(); ++i) {
    ReleaseComponent& c = plan.components.emplace_back();
    c.feed = components[i];
    c.cache_name = cache_names[i];
    c.owner = owners[i];
    c.unchanged = unchanged[i];
    c.journal = std::move(journals[i]);
  }
  unchanged_only_together(plan.components);
  find_predecessors(plan.components, folders.cache);
  return plan;
}

std::uint64_t download_size(const ReleasePlan& plan) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < plan.components.size(); ++i) {
    if (!plan.components[i].owns_archive(i)) continue;
    const std::uint64_t size = plan.components[i].feed.size;
    // Saturate rather than wrap: absurd sizes must not make the total small.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
  }
  return total;
}

std::vector<PlannedArchive> room_plan(const ReleasePlan& plan, const InstallFolders& folders) {
  std::vector<PlannedArchive> archives;
  for (std::size_t i = 0; i < plan.components.size(); ++i) {
    const ReleaseComponent& c = plan.components[i];
    const auto archive = folders.cache / c.cache_name;
    // Nothing to fetch or unpack: an unchanged component, or a role whose archive the first role
    // naming it fetches and unpacks.
    if (c.unchanged || !c.owns_archive(i)) {
      archives.push_back({archive, folders.components, 0, 0});
      continue;
    }
    std::uint64_t in_place = 0;
    for (const PartRange& range : c.journal ? c.journal->ranges : std::vector<PartRange>{}) {
      in_place += range.last + 1 - range.first;
    }
    const bool application = c.feed.role == kInstallerRole;
    archives.push_back({archive, application ? folders.bundle->parent_path() : folders.components,
                        c.feed.size - std::min(c.feed.size, in_place), c.feed.size});
  }
  return archives;
}

}  // namespace fetchwell
