// One installation of a product at a time per user: an advisory lock on a file in the product's
// application data folder, held for the whole installation. The system frees the lock of a
// killed installer, so nothing stale can block the next one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "core/unique_fd.h"

namespace fetchwell {

// The lock file in the application data folder.
inline constexpr std::string_view kInstallLockFile = "installer.lock";

class InstallLock {
 public:
  // Takes the lock of the product `name` whose data folder is `data_dir` (which must exist),
  // without waiting: "another installation of {name} is running" when another installer has it.
  // A link, folder or other non-file at the lock's place is replaced by the lock file.
  static Result<InstallLock> take(const std::filesystem::path& data_dir, const std::string& name);

 private:
  explicit InstallLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;  // the lock goes with the descriptor
};

}  // namespace fetchwell
