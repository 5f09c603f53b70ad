#include "staging.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "log.h"
#include "platform/exchange.h"
#include "system_error.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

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

// Puts `incoming` at `live` and returns where the entry that was at `live` is now. Without a
// one-step swap, the old entry is set aside first and put back if the new one cannot follow.
Result<fs::path> swap_in(const fs::path& incoming, const fs::path& live) {
  auto exchanged = exchange_paths(incoming, live);
  if (!exchanged) return exchanged.failure();
  if (exchanged.value()) return incoming;
  auto aside = unused_name(live.parent_path(), kSwapPrefix);
  if (!aside) return aside;
  if (auto set_aside = rename_entry(live, aside.value()); !set_aside) return set_aside.failure();
  if (auto moved = rename_entry(incoming, live); !moved) {
    (void)rename_entry(aside.value(), live);
    return moved.failure();
  }
  return aside;
}

bool exists_no_follow(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

Result<StagingFolder> StagingFolder::create(const fs::path& destination) {
  auto made = make_unique_folder(destination, kStagingPrefix);
  if (!made) return made.failure();
  UniqueFd lock(::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) {
    auto error = file_error("failed to lock", made.value());
    ::rmdir(made->c_str());
    return error;
  }
  return StagingFolder(std::move(made.value()), std::move(lock));
}

StagingFolder::StagingFolder(fs::path path, UniqueFd lock)
    : path_(std::move(path)), lock_(std::move(lock)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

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
  if (ec)
    return fail("failed to remove " + path.string() + ": " + ec.message(), errno_kind(ec.value()));
  return {};
}

Result<void> move_into_place(const fs::path& staged, const fs::path& live,
                             const RemoveOld& remove_old) {
  make_owner_writable(staged);
  if (!exists_no_follow(live)) return rename_entry(staged, live);

  // The swap happens between two names of one folder, so no folder changes its parent there: an
  // old entry that belongs to someone else can be swapped out by whoever may write the folder.
  auto incoming = unused_name(live.parent_path(), kSwapPrefix);
  if (!incoming) return incoming.failure();
  if (auto moved = rename_entry(staged, incoming.value()); !moved) return moved;
  auto old = swap_in(incoming.value(), live);
  if (!old) {
    (void)remove_entry(incoming.value());
    return old.failure();
  }
  if (auto removed = remove_old(old.value()); !removed) {
    log::get(log::kMain)
        ->error("the previous version stays at {} until the next installation: {}",
                log::quoted(old.value().string()), log::escaped(removed.error()));
  }
  return {};
}

void remove_leftovers(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kStagingPrefix) || name.starts_with(kSwapPrefix)) {
      found.push_back(entry.path());
    }
  }
  const auto logger = log::get(log::kMain);
  for (const auto& path : found) {
    // A staging folder whose lock is taken belongs to an installer that is still working.
    UniqueFd lock(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const bool staging = path.filename().string().starts_with(kStagingPrefix);
    if (staging && lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    logger->info("removing {}, left by an earlier installation", log::quoted(path.string()));
    if (auto removed = remove_entry(path); !removed) {
      logger->warn("{}", log::escaped(removed.error()));
    }
  }
}

}  // namespace fetchwell
