// The folders an installation reads and writes: the application data folder with the component
// folder and the installer's cache in it, and the place of the application bundle.
#pragma once

#include <filesystem>
#include <optional>

#include "core/install_args.h"
#include "core/result.h"
#include "install/install_lock.h"
#include "pipeline/pipeline_settings.h"

namespace fetchwell {

struct InstallFolders {
  std::filesystem::path data;        // the application data folder
  std::filesystem::path components;  // the extra components' entries
  std::filesystem::path cache;       // the archives, partial and kept
  // The application bundle: the applications folder + name + ".app"; nothing when that folder
  // cannot be found.
  std::optional<std::filesystem::path> bundle;
};

// Where the installation of `args` goes; nothing is made yet.
Result<InstallFolders> find_install_folders(const InstallArgs& args,
                                            const PipelineSettings& settings);

// The data folder, made, and this user's only installation of the product locked in it until
// the lock goes.
Result<InstallLock> lock_installation(const InstallFolders& folders, const InstallArgs& args);

// Before anything else, a run heals what a killed one left: a live entry missing between two
// renames is put back and the leftovers go, then the registry keeps only what is installed.
void recover(const InstallFolders& folders);

// The component folder and the cache made, and the bundle's place found.
Result<void> make_install_folders(const InstallFolders& folders);

}  // namespace fetchwell
