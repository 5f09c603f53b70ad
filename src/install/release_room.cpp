/*
 * Keeps a running sum, per folder, of the bytes still to come, and hands those sums to check_room.
 * The constructor fills them from the plan, an arrival takes off the download, the listing read
 * before unpacking replaces the estimate, and the end of unpacking takes that figure off.
 */
#include "install/release_room.h"

#include "core/log.h"
#include "install/unpacked_size.h"

namespace fetchwell {

ReleaseRoom::ReleaseRoom(std::vector<PlannedArchive> archives,
                         std::optional<std::filesystem::path> seven_zip)
    : archives_(std::move(archives)),
      arrived_(archives_.size(), false),
      unpacked_(archives_.size(), false),
      seven_zip_(std::move(seven_zip)) {
  for (PlannedArchive& archive : archives_) {
    if (archive.to_download == 0) {
      if (auto size = unpacked_size(seven_zip_, archive.archive)) archive.unpacked = size.value();
    }
    pending(archive.archive.parent_path()) += archive.to_download;
  }
  // A second pass, so that the cache folders are entered before targets; where both are one
  // folder, their bytes add up in one entry.
  for (const PlannedArchive& archive : archives_) pending(archive.target) += archive.unpacked;
}

// The reference holds only until the next call, which may grow the vector and move its entries.
std::uint64_t& ReleaseRoom::pending(const std::filesystem::path& folder) {
  for (RoomNeed& need : pending_) {
    if (need.folder == folder) return need.bytes;
  }
  return pending_.emplace_back(RoomNeed{folder, 0}).bytes;
}

std::vector<RoomNeed> ReleaseRoom::needs() const { return pending_; }

Result<void> ReleaseRoom::check() const {
  std::lock_guard lock(mutex_);
  return check_room(needs());
}

void ReleaseRoom::arrived(std::size_t index) {
  std::lock_guard lock(mutex_);
  // A repeated call must not subtract twice: the sum is unsigned and could wrap round to a huge
  // need.
  if (arrived_[index]) return;
  arrived_[index] = true;
  pending(archives_[index].archive.parent_path()) -= archives_[index].to_download;
}

Result<void> ReleaseRoom::check_before_unpacking(std::size_t index) {
  // The listing is read outside the lock: the downloads tell their arrivals meanwhile.
  auto size = unpacked_size(seven_zip_, archives_[index].archive);
  std::lock_guard lock(mutex_);
  if (size && !unpacked_[index]) {
    // With 100 bytes assumed and 250 listed the sum rises by 150, and unpacked() later takes off
    // 250. Without a listing the earlier figure stands.
    pending(archives_[index].target) += size.value();
    pending(archives_[index].target) -= archives_[index].unpacked;
    archives_[index].unpacked = size.value();
    log::get(log::kMain)
        ->debug("{} unpacks to {} bytes", log::quoted(archives_[index].archive.string()),
                size.value());
  }
  auto room = check_room(needs());
  if (!room) log::get(log::kMain)->error("{}", log::escaped(room.error()));
  return room;
}

void ReleaseRoom::unpacked(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (unpacked_[index]) return;
  unpacked_[index] = true;
  pending(archives_[index].target) -= archives_[index].unpacked;
}

}  // namespace fetchwell
