// The room a release needs at its peak, kept up to date while it downloads and unpacks: every
// archive still to fetch (in the cache folder) and every archive not yet unpacked (beside the
// version it replaces, which stays until the new one is in place). Before the first byte the
// unpacked size of an archive is its own size unless the whole archive is on disk already; once
// an archive has arrived, its listing says how large it unpacks, and the room is checked again
// before it is unpacked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.h"
#include "download/free_space.h"

namespace fetchwell {

struct PlannedArchive {
  std::filesystem::path archive;  // its file in the cache folder
  std::filesystem::path target;   // the folder it unpacks into
  std::uint64_t to_download = 0;  // bytes still to fetch when the installation starts
  std::uint64_t unpacked = 0;     // what it takes once unpacked, as far as known
};

class ReleaseRoom {
 public:
  // An archive whose every byte is on disk already is measured here, by its listing.
  ReleaseRoom(std::vector<PlannedArchive> archives, std::optional<std::filesystem::path> seven_zip);

  // Whether the file systems hold everything still to come.
  Result<void> check() const;
  // The archive at `index` has arrived whole; from any thread.
  void arrived(std::size_t index);
  // Before the archive at `index` is unpacked: reads how large it unpacks and checks again.
  Result<void> check_before_unpacking(std::size_t index);
  // The archive at `index` is unpacked (or given up): its room is taken, or no longer needed.
  void unpacked(std::size_t index);

 private:
  std::vector<RoomNeed> needs() const;  // under the lock

  mutable std::mutex mutex_;
  std::vector<PlannedArchive> archives_;
  std::vector<bool> arrived_;
  std::vector<bool> unpacked_;
  // What is still to come into each folder, kept as the archives arrive and unpack, so that a
  // check costs the same for ten archives as for ten thousand.
  // The cache folder comes first, so that a shortfall names it.
  std::vector<RoomNeed> pending_;
  std::uint64_t& pending(const std::filesystem::path& folder);  // under the lock
  const std::optional<std::filesystem::path> seven_zip_;
};

}  // namespace fetchwell
