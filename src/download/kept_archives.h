// The archives an installation keeps in the cache after it succeeded: the last archive of each
// role (the application's and each component's), in the cache's folder "kept", each beside a
// record of what it is (address, size, digest, version). The next installation takes its bytes
// from them: a repair of the same release needs none from the host, and an update of a zip only
// those of the entries that changed. They take room, so they stay only while the disk keeps the
// larger of 1 GiB or a tenth of its size free; the oldest go first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "feed/feed_records.h"

namespace fetchwell {

// The folder of the kept archives in the cache folder.
inline constexpr std::string_view kKeptFolder = "kept";

struct KeptArchive {
  std::string role;
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string digest;
  std::int64_t kept_at = 0;  // when it was kept, in nanoseconds of the system clock
  std::filesystem::path file;
};

// The kept archive of `role` in `cache`, when its record and its file are there.
std::optional<KeptArchive> find_kept(const std::filesystem::path& cache, const std::string& role);

// Every kept archive in `cache`, the oldest first.
std::vector<KeptArchive> list_kept(const std::filesystem::path& cache);

// Whether `kept` is the very archive `component` names: the same address, size and digest.
bool is_same_archive(const KeptArchive& kept, const Component& component);

// Moves `archive` into the kept folder as the last archive of `component`'s role, replacing the
// one kept before, and records what it is.
Result<void> keep_archive(const std::filesystem::path& cache, const Component& component,
                          const std::filesystem::path& archive);

// Removes a kept archive and its record.
void drop_kept(const KeptArchive& kept);

// Leaves in the kept folder only the archives of `roles` with their records; anything else there
// (other roles, strays, links) goes. A kept folder that is not a folder goes too.
void prune_kept(const std::filesystem::path& cache, const std::set<std::string>& roles);

// The free space an installation leaves on a disk of `disk_size` bytes: the larger of 1 GiB and
// a tenth of the disk.
std::uint64_t kept_space_floor(std::uint64_t disk_size);

// Drops kept archives, the oldest first, while the cache's disk has less free space than
// `free_floor`, or than kept_space_floor of its size when nothing is given. Returns how many went.
std::size_t keep_within_budget(const std::filesystem::path& cache,
                               std::optional<std::uint64_t> free_floor);

}  // namespace fetchwell
