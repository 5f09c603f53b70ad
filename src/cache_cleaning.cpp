#include "cache_cleaning.h"

#include <system_error>
#include <vector>

#include "log.h"

namespace fetchwell {

namespace fs = std::filesystem;

void clean_cache(const fs::path& folder) {
  const auto logger = log::get(log::kMain);
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
    // Whatever stands there (a link may point anywhere) goes, and a folder of our own takes its
    // place; the link's target is left alone.
    fs::remove(folder, ec);
    if (!ec) fs::create_directory(folder, ec);
    if (ec) logger->warn("cannot make {} a folder: {}", log::quoted(folder.string()), ec.message());
    return;
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) logger->warn("cannot read the cache {}: {}", log::quoted(folder.string()), ec.message());
  std::size_t removed = 0;
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec) {
      logger->warn("cannot remove {} from the cache: {}", log::quoted(entry.string()),
                   ec.message());
    } else {
      ++removed;
    }
  }
  if (removed > 0) logger->info("removed {} leftover entries from the cache", removed);
}

}  // namespace fetchwell
