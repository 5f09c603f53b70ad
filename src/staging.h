// Installing as a transaction: an archive unpacks into a private staging folder beside the live
// entries it replaces, and each unpacked entry moves into place only after the unpacking passed
// its checks. The move swaps the old entry out in one step and removes it afterwards, so a killed
// installer leaves every live entry in its old or its new version, never a mix; what a killed
// run leaves behind is removed by the next run.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

namespace fetchwell {

// Names of what the installer keeps beside live entries while it works. Whatever carries them
// when no installer is working is a leftover of a killed run.
inline constexpr std::string_view kStagingPrefix = ".fetchwell-staging-";
inline constexpr std::string_view kSwapPrefix = ".fetchwell-swap-";

// A fresh folder in the destination folder (so on its file system) that an archive unpacks into.
// It is locked while it lives, so that another installer's clean-up leaves it alone, and removed
// with whatever is still in it when it goes.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& destination);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  StagingFolder(std::filesystem::path path, UniqueFd lock);

  std::filesystem::path path_;
  UniqueFd lock_;
};

// Removes an entry the plain-user way: a folder with everything in it, a file, or a link itself.
Result<void> remove_entry(const std::filesystem::path& path);

// How an old entry that was swapped out is removed.
using RemoveOld = std::function<Result<void>(const std::filesystem::path&)>;

// Moves `staged` to `live` in one step, replacing whatever is there, then removes the replaced
// entry with `remove_old`. When that removal fails the new entry stays in place and the old one
// is left under a swap name for the next run to remove. A failure before the swap leaves `live`
// as it was.
Result<void> move_into_place(const std::filesystem::path& staged, const std::filesystem::path& live,
                             const RemoveOld& remove_old = remove_entry);

// Removes what killed runs left in `folder`: staging folders that no running installer holds, and
// swapped-out entries.
void remove_leftovers(const std::filesystem::path& folder);

}  // namespace fetchwell
