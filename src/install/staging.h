// Installing as a transaction: an archive unpacks into a private staging folder beside the live
// entries it replaces, and each unpacked entry moves into place only after the unpacking passed
// its checks. The move swaps the old entry out in one step where the file system can, else by
// two renames, and removes it afterwards. Whatever a killed installer leaves beside a live entry
// is named after it and says what it holds, so the next run can put a missing live entry back
// before it removes anything: every live entry stays in its old or its new version, never a mix
// and never none.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/exchange.h"

namespace fetchwell {

// Names of what the installer keeps beside live entries while it works. Whatever carries them
// when no installer is working is a leftover of a killed run.
inline constexpr std::string_view kStagingPrefix = ".fetchwell-staging-";
inline constexpr std::string_view kSwapPrefix = ".fetchwell-swap-";

// What an entry set aside beside the live entry `live` holds. Its name is kSwapPrefix + the
// label ("new", "old", "gone") + "-" + `live` + "-" + six random characters.
enum class SwapLabel {
  incoming,  // "new": the new version, checked, on its way to `live`
  previous,  // "old": the version that was live, set aside until the new one is in
  gone,      // "gone": on its way out, never put back
};

struct SwapName {
  SwapLabel label;
  std::string live;
};

// The label and live name a set-aside entry's file name carries, if it is one.
std::optional<SwapName> parse_swap_name(std::string_view file_name);

// Who else may work in a destination folder.
enum class FolderSharing {
  product_only,  // only this product's installer, one at a time under the installation lock
  shared,        // other products' installers too (the applications folder)
};

// A fresh folder in the destination folder (so on its file system) that an archive unpacks into,
// removed with whatever is still in it when it goes. In a shared folder it is locked while it
// lives, so that another product's clean-up leaves it alone; in the product's own folders the
// installation lock keeps everyone else out, and it holds no descriptor while it waits.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& destination,
                                      FolderSharing sharing);
  StagingFolder(StagingFolder&& other) noexcept;
  // Takes `other`'s folder; the one it held goes with `other`.
  StagingFolder& operator=(StagingFolder other) noexcept;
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

// Moves `staged` to `live`, replacing whatever is there, with `method`, then removes the replaced
// entry with `remove_old`. When that removal fails the new entry stays in place and the old one
// is left under a "gone" name for the next run to remove. A failure before the swap leaves
// `live` as it was.
Result<void> move_into_place(const std::filesystem::path& staged, const std::filesystem::path& live,
                             const RemoveOld& remove_old = remove_entry,
                             SwapMethod method = SwapMethod::one_step);

// Takes the live entry `live` away (nothing there is fine): it leaves its name in one step, then
// its content is removed.
Result<void> remove_live_entry(const std::filesystem::path& live);

// Heals and clears what killed runs left in `folder`. First a live entry found missing is put
// back from what was set aside for it: the new version (it had passed its checks), else the old
// one. Then staging folders that no running installer holds, and set-aside entries whose live
// entry exists, are removed; nothing is opened but folders, and no link is followed. With
// `only_for` (a folder shared with other products), only the set-aside entries of that live name
// are touched.
void remove_leftovers(const std::filesystem::path& folder,
                      const std::optional<std::string>& only_for = std::nullopt);

}  // namespace fetchwell
