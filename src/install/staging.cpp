#include "install/staging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/system_error.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

// The random ending of a set-aside entry's name: "-" and the six characters mkdtemp picks.
constexpr std::size_t kRandomEnding = 7;

std::string_view label_text(SwapLabel label) {
  switch (label) {
    case SwapLabel::incoming:
      return "new";
    case SwapLabel::previous:
      return "old";
    case SwapLabel::gone:
      return "gone";
  }
  return "gone";
}

// A fresh folder named `prefix` + six random characters in `folder`.
Result<fs::path> make_unique_folder(const fs::path& folder, std::string_view prefix) {
  std::string name = (folder / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return file_error("failed to make a folder in", folder);
  return fs::path(name);
}

// A name in `folder` that nothing has at this moment.
Result<fs::path> unused_name(const fs::path& folder, std::string_view prefix) {
  auto made = make_unique_folder(folder, prefix);
  if (!made) return made;
  if (::rmdir(made->c_str()) != 0) return file_error("failed to remove", made.value());
  return made;
}

// An unused name beside `live` for what `label` says.
Result<fs::path> swap_name(const fs::path& live, SwapLabel label) {
  const std::string prefix = std::string(kSwapPrefix) + std::string(label_text(label)) + "-" +
                             live.filename().string() + "-";
  return unused_name(live.parent_path(), prefix);
}

Result<void> rename_entry(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int code = errno;
  return fail("failed to move " + from.string() + " to " + to.string() + ": " + errno_text(code),
              errno_kind(code));
}

// A folder that moves to another parent must be writable by its owner, whose ".." entry changes.
void make_owner_writable(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
      (status.st_mode & S_IWUSR) == 0) {
    ::chmod(path.c_str(), (status.st_mode & 07777) | S_IWUSR);
  }
}

bool exists_no_follow(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Puts `incoming` at `live` and returns where the entry that was at `live` is now. Without a
// one-step swap the old entry is set aside first and put back if the new one cannot follow; when
// even that fails, both stay under names that let the next run put the new one in. Otherwise a
// failure takes `incoming` away and leaves `live` as it was.
Result<fs::path> swap_in(const fs::path& incoming, const fs::path& live, SwapMethod method) {
  const auto drop_incoming = [&](const Error& error) -> Result<fs::path> {
    (void)remove_entry(incoming);
    return error;
  };
  auto exchanged = exchange_paths(incoming, live, method);
  if (!exchanged) return drop_incoming(exchanged.failure());
  if (exchanged.value()) return incoming;  // the old entry is where the new one was
  auto aside = swap_name(live, SwapLabel::previous);
  if (!aside) return drop_incoming(aside.failure());
  if (auto set_aside = rename_entry(live, aside.value()); !set_aside) {
    return drop_incoming(set_aside.failure());
  }
  if (auto moved = rename_entry(incoming, live); !moved) {
    if (rename_entry(aside.value(), live)) return drop_incoming(moved.failure());
    log::get(log::kMain)
        ->error("{} is missing; the next installation puts it back from {}",
                log::quoted(live.string()), log::quoted(incoming.string()));
    return moved.failure();
  }
  return aside;
}

// Removes the entry that was live at `live` and now lies at `old`. It first takes a "gone" name,
// so that a run killed midway never puts a half-removed entry back.
void discard_old(const fs::path& old, const fs::path& live, const RemoveOld& remove_old) {
  fs::path doomed = old;
  if (auto gone = swap_name(live, SwapLabel::gone); gone && rename_entry(old, gone.value())) {
    doomed = gone.value();
  }
  if (auto removed = remove_old(doomed); !removed) {
    log::get(log::kMain)
        ->error("the previous version stays at {} until the next installation: {}",
                log::quoted(doomed.string()), log::escaped(removed.error()));
  }
}

// True when a running installer holds the staging folder at `path`. Only a folder is opened, and
// never through a link or in a way that could wait.
bool held_by_an_installer(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  const UniqueFd folder(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0;
}

struct Leftover {
  fs::path path;
  std::optional<SwapName> swap;  // set aside beside a live entry
  bool staging = false;
};

std::vector<Leftover> find_leftovers(const fs::path& folder,
                                     const std::optional<std::string>& only_for) {
  std::vector<Leftover> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kStagingPrefix)) {
      found.push_back({entry.path(), std::nullopt, true});
    } else if (name.starts_with(kSwapPrefix)) {
      auto swap = parse_swap_name(name);
      if (only_for && (!swap || swap->live != *only_for)) continue;
      found.push_back({entry.path(), std::move(swap), false});
    }
  }
  return found;
}

// Puts back every live entry that is missing while a version of it is set aside, the new one
// before the old one. Returns the live names still missing.
std::vector<std::string> put_back_missing(const fs::path& folder,
                                          const std::vector<Leftover>& found) {
  std::map<std::string, const Leftover*> best;
  for (const auto& leftover : found) {
    if (!leftover.swap || leftover.swap->label == SwapLabel::gone) continue;
    const Leftover*& chosen = best[leftover.swap->live];
    if (chosen == nullptr || (leftover.swap->label == SwapLabel::incoming &&
                              chosen->swap->label != SwapLabel::incoming)) {
      chosen = &leftover;
    }
  }
  const auto logger = log::get(log::kMain);
  std::vector<std::string> missing;
  for (const auto& [name, leftover] : best) {
    const fs::path live = folder / name;
    if (exists_no_follow(live)) continue;
    const bool is_new = leftover->swap->label == SwapLabel::incoming;
    if (auto moved = rename_entry(leftover->path, live); !moved) {
      logger->error("{} is missing and cannot be put back: {}", log::quoted(live.string()),
                    log::escaped(moved.error()));
      missing.push_back(name);
      continue;
    }
    logger->warn("{} was missing after an interrupted installation: put back its {} version",
                 log::quoted(live.string()), is_new ? "new" : "old");
  }
  return missing;
}

}  // namespace

std::optional<SwapName> parse_swap_name(std::string_view file_name) {
  if (!file_name.starts_with(kSwapPrefix)) return std::nullopt;
  file_name.remove_prefix(kSwapPrefix.size());
  for (const auto label : {SwapLabel::incoming, SwapLabel::previous, SwapLabel::gone}) {
    const std::string start = std::string(label_text(label)) + "-";
    if (!file_name.starts_with(start)) continue;
    const std::string_view rest = file_name.substr(start.size());
    if (rest.size() <= kRandomEnding || rest[rest.size() - kRandomEnding] != '-') break;
    return SwapName{label, std::string(rest.substr(0, rest.size() - kRandomEnding))};
  }
  return std::nullopt;
}

Result<StagingFolder> StagingFolder::create(const fs::path& destination, FolderSharing sharing) {
  auto made = make_unique_folder(destination, kStagingPrefix);
  if (!made) return made.failure();
  UniqueFd lock;
  if (sharing == FolderSharing::shared) {
    lock = UniqueFd(::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) {
      auto error = file_error("failed to lock", made.value());
      ::rmdir(made->c_str());
      return error;
    }
  }
  return StagingFolder(std::move(made.value()), std::move(lock));
}

StagingFolder::StagingFolder(fs::path path, UniqueFd lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

StagingFolder& StagingFolder::operator=(StagingFolder other) noexcept {
  std::swap(path_, other.path_);
  std::swap(lock_, other.lock_);
  return *this;
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  if (auto removed = remove_entry(path_); !removed) {
    log::get(log::kMain)
        ->warn("failed to remove the staging folder: {}", log::escaped(removed.error()));
  }
}

Result<void> remove_entry(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return file_error("failed to remove", path, ec.value());
  return {};
}

Result<void> move_into_place(const fs::path& staged, const fs::path& live,
                             const RemoveOld& remove_old, SwapMethod method) {
  make_owner_writable(staged);
  if (!exists_no_follow(live)) return rename_entry(staged, live);

  // The swap happens between two names of one folder, so no folder changes its parent there: an
  // old entry that belongs to someone else can be swapped out by whoever may write the folder.
  auto incoming = swap_name(live, SwapLabel::incoming);
  if (!incoming) return incoming.failure();
  if (auto moved = rename_entry(staged, incoming.value()); !moved) return moved;
  auto old = swap_in(incoming.value(), live, method);
  if (!old) return old.failure();
  discard_old(old.value(), live, remove_old);
  return {};
}

Result<void> remove_live_entry(const fs::path& live) {
  if (!exists_no_follow(live)) return {};
  auto gone = swap_name(live, SwapLabel::gone);
  if (!gone) return gone.failure();
  if (auto moved = rename_entry(live, gone.value()); !moved) return moved;
  if (auto removed = remove_entry(gone.value()); !removed) {
    log::get(log::kMain)
        ->warn("{} stays until the next installation: {}", log::quoted(gone->string()),
               log::escaped(removed.error()));
  }
  return {};
}

void remove_leftovers(const fs::path& folder, const std::optional<std::string>& only_for) {
  const std::vector<Leftover> found = find_leftovers(folder, only_for);
  const std::vector<std::string> missing = put_back_missing(folder, found);
  const auto logger = log::get(log::kMain);
  for (const auto& leftover : found) {
    // The only copies of a live entry that could not be put back stay for the next run.
    if (leftover.swap &&
        std::find(missing.begin(), missing.end(), leftover.swap->live) != missing.end()) {
      continue;
    }
    if (!exists_no_follow(leftover.path)) continue;  // put back
    if (leftover.staging && held_by_an_installer(leftover.path)) continue;
    logger->info("removing {}, left by an earlier installation",
                 log::quoted(leftover.path.string()));
    if (auto removed = remove_entry(leftover.path); !removed) {
      logger->warn("{}", log::escaped(removed.error()));
    }
  }
}

}  // namespace fetchwell
