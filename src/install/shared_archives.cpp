/*
 * Finds the owner of each component's archive in one pass, keyed by address and digest together.
 */
#include "install/shared_archives.h"

#include <map>
#include <string>
#include <utility>

#include "install/registry.h"

namespace fetchwell {

std::vector<std::size_t> archive_owners(const std::vector<Component>& components) {
  std::vector<std::size_t> owners(components.size());
  std::map<std::pair<std::string, std::string>, std::size_t> first;
  for (std::size_t i = 0; i < components.size(); ++i) {
    owners[i] = i;
    const Component& component = components[i];
    if (component.role == kInstallerRole || component.role == kNodeModules) continue;
    // try_emplace keeps the first index: components 0, 2 and 5 with the same pair all get 0.
    owners[i] = first.try_emplace({component.url, component.md5}, i).first->second;
  }
  return owners;
}

}  // namespace fetchwell
