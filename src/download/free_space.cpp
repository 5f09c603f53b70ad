/*
 * Compares the bytes about to be written with what statvfs reports as free. One check takes a
 * single folder and amount; the other first groups a list of needs by file system, since folders
 * on one device draw on the same space, and then tests each group's sum. A shortfall comes back as
 * a no_space failure with a readable text, built with human_size, and the missing bytes as a
 * number.
 */
#include "download/free_space.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>
#include <optional>

#include "core/system_error.h"

namespace fetchwell {

Result<void> check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
  struct statvfs stats {};
  if (::statvfs(folder.c_str(), &stats) != 0) {
    return file_error("cannot read the free space in", folder);
  }
  // f_bavail counts the blocks open to an unprivileged writer, in units of f_frsize; the cast
  // keeps the product 64 bits wide where the field is narrower.
  const std::uint64_t available = static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
  if (available >= needed) return {};
  Error error = fail("not enough free space in " + folder.string() + ": " + human_size(needed) +
                         " needed, " + human_size(available) + " available",
                     FailureKind::no_space);
  // The bare shortfall, without the margin that check_room adds.
  error.space_needed = needed - available;
  return error;
}

Result<void> check_room(const std::vector<RoomNeed>& needs) {
  struct Device {
    std::filesystem::path folder;  // the first one named on it
    std::uint64_t bytes = 0;
  };
  std::map<dev_t, Device> devices;
  for (const RoomNeed& need : needs) {
    // A folder not made yet lies on its nearest existing parent's file system.
    std::filesystem::path folder = need.folder;
    struct stat info {};
    while (::stat(folder.c_str(), &info) != 0 && folder.has_relative_path()) {
      folder = folder.parent_path();
    }
    // The first folder seen on a device stays its name in messages; later needs there only add to
    // its bytes.
    Device& device = devices.try_emplace(info.st_dev, Device{folder, 0}).first->second;
    device.bytes += need.bytes;
  }
  std::optional<Error> short_of;
  std::uint64_t missing = 0;
  for (const auto& [id, device] : devices) {
    struct statvfs stats {};
    if (::statvfs(device.folder.c_str(), &stats) != 0) {
      return file_error("cannot read the free space in", device.folder);
    }
    const std::uint64_t available = static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
    if (available >= device.bytes) continue;
    // The margin enters the figure, not the test above: 5,000,000 bytes needed with 3,000,000 free
    // give 2,000,000 + 1,048,576 = 3,048,576, while a need that fits exactly passes.
    missing += device.bytes + kRoomMargin - available;
    // The text names one short file system; the loop goes on so that the figure covers the others
    // too.
    if (!short_of) {
      short_of =
          fail("not enough free space in " + device.folder.string() + ": " +
                   human_size(device.bytes) + " needed, " + human_size(available) + " available",
               FailureKind::no_space);
    }
  }
  if (!short_of) return {};
  short_of->space_needed = missing;
  return *short_of;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // 1,500,000 bytes are 1500.0 here and 1.5 after one more division, hence "1.5 MB".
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
