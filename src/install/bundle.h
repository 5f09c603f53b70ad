// Replacing the application bundle: the application archive unpacks into a staging folder of the
// applications folder, the bundle in it is checked, and only then does it take the old bundle's
// place in one step. An old bundle the user cannot remove goes with administrator rights.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "install/staging.h"
#include "platform/folders.h"

namespace fetchwell {

// The application archive unpacked and checked, waiting to move into place.
struct StagedBundle {
  StagingFolder staging;
  std::filesystem::path bundle;  // inside `staging`
};

// Unpacks `archive` with `seven_zip` into a staging folder beside `bundle` (made with its
// folder) and checks the result: a clean 7z exit, a folder named like `bundle` at the top (only
// it will move; the rest is logged and left out), no link leading out of it. Nothing live
// changes.
Result<StagedBundle> stage_bundle(const std::filesystem::path& archive,
                                  const std::filesystem::path& bundle,
                                  const std::optional<std::filesystem::path>& seven_zip);

// Puts the staged bundle in the place of `bundle` with `method`; the old one is removed as the
// user, or with administrator rights when that fails.
Result<void> move_bundle_into_place(const StagedBundle& staged, const std::filesystem::path& bundle,
                                    Platform platform, SwapMethod method = SwapMethod::one_step);

}  // namespace fetchwell
