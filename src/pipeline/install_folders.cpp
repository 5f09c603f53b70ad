#include "pipeline/install_folders.h"

#include "core/log.h"
#include "install/appdata.h"
#include "install/registry.h"
#include "install/staging.h"

namespace fetchwell {

Result<InstallFolders> find_install_folders(const InstallArgs& args,
                                            const PipelineSettings& settings) {
  auto data = get_appdata_dir(settings.platform, args.name);
  if (!data) return data.failure();
  return InstallFolders{data.value(), data.value() / args.app_id, data.value() / "installer-cache",
                        bundle_path(settings, args.name)};
}

Result<InstallLock> lock_installation(const InstallFolders& folders, const InstallArgs& args) {
  auto made = make_dir_exist(folders.data);
  if (!made) return made.failure();
  return InstallLock::take(folders.data, args.name);
}

void recover(const InstallFolders& folders) {
  remove_leftovers(folders.data);
  remove_leftovers(folders.components);
  // Other products' installers work in the applications folder too: only our bundle's entries.
  if (folders.bundle) {
    remove_leftovers(folders.bundle->parent_path(), folders.bundle->filename().string());
  }
  if (auto pruned = prune_registry(folders.data / kRegistryFile); !pruned) {
    log::get(log::kMain)->warn("{}", log::escaped(pruned.error()));
  }
}

Result<void> make_install_folders(const InstallFolders& folders) {
  for (const auto& folder : {folders.components, folders.cache}) {
    auto made = make_dir_exist(folder);
    if (!made) return made.failure();
  }
  if (!folders.bundle) return fail("Could not find the applications folder");
  return {};
}

}  // namespace fetchwell
