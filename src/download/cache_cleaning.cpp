#include "download/cache_cleaning.h"

#include <set>
#include <system_error>

#include "core/log.h"
#include "download/kept_archives.h"
#include "download/own_file.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// The journal of the archive `name` in `folder` when it is the one `component` names now.
std::optional<DownloadJournal> kept_journal(const fs::path& folder, const std::string& name,
                                            const Component& component) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const fs::path archive = folder / name;
  const fs::path journal_file = journal_path(archive);
  // A name that is another file's too (a hard link) is not ours to write: it goes as a name.
  if (!is_own_file(archive) || !is_own_file(journal_file)) return std::nullopt;
  auto journal = read_journal(journal_file);
  if (!journal || !journal_matches(*journal, component)) return std::nullopt;
  return journal;
}

}  // namespace

std::vector<std::optional<DownloadJournal>> clean_cache(
    const fs::path& folder, const std::vector<Component>& components,
    const std::vector<std::string>& cache_names) {
  const auto logger = log::get(log::kMain);
  std::vector<std::optional<DownloadJournal>> kept(components.size());
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) {
    // Whatever stands there (a link may point anywhere) goes, and a folder of our own takes its
    // place; the link's target is left alone.
    fs::remove(folder, ec);
    if (!ec) fs::create_directory(folder, ec);
    if (ec) logger->warn("cannot make {} a folder: {}", log::quoted(folder.string()), ec.message());
    return kept;
  }
  // The archives kept from the last installation are the predecessors of these: they stay,
  // those of the roles this feed names.
  std::set<std::string> roles;
  for (const Component& component : components) roles.insert(component.role);
  prune_kept(folder, roles);
  std::set<fs::path> keep{folder / kKeptFolder};
  for (std::size_t i = 0; i < components.size() && i < cache_names.size(); ++i) {
    kept[i] = kept_journal(folder, cache_names[i], components[i]);
    if (!kept[i]) continue;
    keep.insert(folder / cache_names[i]);
    keep.insert(journal_path(folder / cache_names[i]));
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!keep.contains(it->path())) entries.push_back(it->path());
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
  return kept;
}

}  // namespace fetchwell
