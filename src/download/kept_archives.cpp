/*
 * Stores archives as pairs of files named after their role, and treats a pair as present only when
 * both are plain files and the record parses and names that role. Keeping an archive moves it in
 * and then writes its record; finding and listing go through the same record check; pruning and
 * the space budget remove what is no longer wanted. The state lives on disk alone, so each call
 * reads the folder anew. Removal is mostly best effort, with errors ignored, while keeping an
 * archive reports its failures.
 */
#include "download/kept_archives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/log.h"
#include "core/system_error.h"
#include "core/whole_file.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

constexpr std::string_view kArchiveSuffix = ".archive";
constexpr std::string_view kRecordSuffix = ".record";
constexpr char kFreshPrefix[] = ".fetchwell-fresh-";
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

fs::path folder_of(const fs::path& cache) { return cache / kKeptFolder; }
fs::path archive_file(const fs::path& cache, const std::string& role) {
  return folder_of(cache) / (role + std::string(kArchiveSuffix));
}
fs::path record_file(const fs::path& cache, const std::string& role) {
  return folder_of(cache) / (role + std::string(kRecordSuffix));
}

// lstat does not follow links, so a symbolic link is no plain file, whatever it points to.
bool is_plain_file(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_real_folder(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<KeptArchive> read_record(const fs::path& cache, const std::string& role) {
  const fs::path record = record_file(cache, role);
  const fs::path archive = archive_file(cache, role);
  if (!is_plain_file(record) || !is_plain_file(archive)) return std::nullopt;
  auto text = read_whole_file(record);
  if (!text) return std::nullopt;
  // With exceptions turned off, broken text gives a discarded value, which is no object; the catch
  // below is for fields that are absent or of the wrong type.
  const Json json = Json::parse(text.value(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    KeptArchive kept{json.at("role").get<std::string>(),
                     json.at("version").get<std::string>(),
                     json.at("url").get<std::string>(),
                     json.at("size").get<std::uint64_t>(),
                     json.at("digest").get<std::string>(),
                     json.at("kept_at").get<std::int64_t>(),
                     archive};
    // A record copied or renamed to another role's name is refused here, because its content still
    // names the old role.
    if (kept.role != role) return std::nullopt;
    return kept;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

void remove_quietly(const fs::path& path) {
  // The error code overload does not throw on a file system error. A link is removed itself, not
  // its target, and a folder with content stays.
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::optional<KeptArchive> find_kept(const fs::path& cache, const std::string& role) {
  if (!is_real_folder(folder_of(cache))) return std::nullopt;
  return read_record(cache, role);
}

std::vector<KeptArchive> list_kept(const fs::path& cache) {
  std::vector<KeptArchive> kept;
  if (!is_real_folder(folder_of(cache))) return kept;
  std::error_code ec;
  // A folder that cannot be opened gives an end iterator here, and so an empty list.
  for (const auto& entry : fs::directory_iterator(folder_of(cache), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kRecordSuffix)) continue;
    // "app.record" without its 7-character suffix gives the role "app".
    auto found = read_record(cache, name.substr(0, name.size() - kRecordSuffix.size()));
    if (found) kept.push_back(std::move(*found));
  }
  std::sort(kept.begin(), kept.end(),
            [](const KeptArchive& a, const KeptArchive& b) { return a.kept_at < b.kept_at; });
  return kept;
}

bool is_same_archive(const KeptArchive& kept, const Component& component) {
  // The version is not compared: the same bytes at the same address count as the same archive even
  // when the version text differs.
  return kept.url == component.url && kept.size == component.size && kept.digest == component.md5;
}

Result<void> keep_archive(const fs::path& cache, const Component& component,
                          const fs::path& archive) {
  const fs::path folder = folder_of(cache);
  if (!is_real_folder(folder)) {
    // Something other than a folder, such as a link or a file, may hold the name, and mkdir would
    // fail on it.
    remove_quietly(folder);
    if (::mkdir(folder.c_str(), 0700) != 0) return file_error("failed to make", folder);
  }
  // The record goes first: a record without its archive is no kept archive, and one beside
  // another role's file is never read as that file's.
  const fs::path record = record_file(cache, component.role);
  remove_quietly(record);
  const fs::path target = archive_file(cache, component.role);
  // The rename replaces the old archive in one step, but works only within one file system. If it
  // fails, the old archive has already lost its record and no longer counts as kept.
  if (::rename(archive.c_str(), target.c_str()) != 0) return file_error("failed to keep", archive);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const Json json = {
      {"role", component.role},
      {"version", component.version},
      {"url", component.url},
      {"size", component.size},
      {"digest", component.md5},
      {"kept_at", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()}};
  // Invalid UTF-8 in a field is written as the replacement character; the default handling would
  // throw here.
  return replace_whole_file(record, json.dump(-1, ' ', false, Json::error_handler_t::replace),
                            kFreshPrefix);
}

void drop_kept(const KeptArchive& kept) {
  // The file lies at cache/kept/role.archive, so two parents up is the cache. With the record
  // removed first, an interruption leaves an archive that is no longer found, not a record that
  // promises one.
  remove_quietly(record_file(kept.file.parent_path().parent_path(), kept.role));
  remove_quietly(kept.file);
}

void prune_kept(const fs::path& cache, const std::set<std::string>& roles) {
  const fs::path folder = folder_of(cache);
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return;
  if (!is_real_folder(folder)) {
    remove_quietly(folder);
    return;
  }
  std::set<fs::path> keep;
  for (const std::string& role : roles) {
    // A wanted role whose pair does not pass the record check is not spared, so its leftovers go
    // with the rest.
    if (read_record(cache, role)) {
      keep.insert(record_file(cache, role));
      keep.insert(archive_file(cache, role));
    }
  }
  // Collected first and removed afterwards, since whether a running directory iteration sees
  // changes to the folder is unspecified.
  std::vector<fs::path> doomed;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!keep.contains(entry.path())) doomed.push_back(entry.path());
  }
  for (const fs::path& path : doomed) fs::remove_all(path, ec);
}

// The two meet at a disk of 10 GiB: 5 GiB still keeps 1 GiB free, 500 GiB keeps 50 GiB.
std::uint64_t kept_space_floor(std::uint64_t disk_size) { return std::max(kGiB, disk_size / 10); }

std::size_t keep_within_budget(const fs::path& cache, std::optional<std::uint64_t> free_floor) {
  const auto logger = log::get(log::kMain);
  std::size_t dropped = 0;
  for (const KeptArchive& kept : list_kept(cache)) {
    // Read again on each round, because the archive dropped before may have freed enough; the loop
    // ends at the first round that meets the floor.
    struct statvfs stats {};
    if (::statvfs(cache.c_str(), &stats) != 0) break;
    const std::uint64_t free = static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
    const std::uint64_t floor = free_floor.value_or(
        kept_space_floor(static_cast<std::uint64_t>(stats.f_blocks) * stats.f_frsize));
    if (free >= floor) break;
    logger->info("not keeping the archive of {} {}: the disk keeps {} free",
                 log::escaped(kept.role), log::escaped(kept.version), floor);
    drop_kept(kept);
    ++dropped;
  }
  return dropped;
}

}  // namespace fetchwell
