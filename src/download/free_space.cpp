#include "download/free_space.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include "core/system_error.h"

namespace fetchwell {

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
  struct statvfs stats {};
  if (::statvfs(folder.c_str(), &stats) != 0) {
    return file_error("cannot read the free space in", folder);
  }
  const std::uint64_t available = static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
  if (available >= needed) return {};
  Error error = fail("not enough free space in " + folder.string() + ": " + human_size(needed) +
                         " needed, " + human_size(available) + " available",
                     FailureKind::no_space);
  error.space_needed = needed - available;
  return error;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // 999,950 bytes would round to "1000.0 KB": that is "1.0 MB".
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace fetchwell
