#include "download/download_journal.h"

#include <nlohmann/json.hpp>

#include "core/whole_file.h"
#include "download/validator.h"

namespace fetchwell {

namespace {

using Json = nlohmann::json;

// Names of the journal's replacement while it is being written; the cache cleaning removes any
// that a killed run left.
constexpr char kFreshPrefix[] = ".fetchwell-fresh-";

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& archive) {
  return std::filesystem::path(archive).concat(".journal");
}

std::optional<DownloadJournal> read_journal(const std::filesystem::path& path) {
  // Ours are a few kilobytes at most: a larger file is not read at all.
  auto text = read_small_file(path, kMaxJournalBytes);
  if (!text) return std::nullopt;
  const Json json = Json::parse(text.value(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    DownloadJournal journal{json.at("url").get<std::string>(),
                            json.at("size").get<std::uint64_t>(),
                            json.at("digest").get<std::string>(),
                            json.at("validator").get<std::string>(),
                            {}};
    // A validator goes out as a header: anything but an entity tag or a date is dropped, and the
    // digest alone judges what is resumed.
    if (!is_valid_validator(journal.validator)) journal.validator.clear();
    for (const Json& range : json.at("ranges")) {
      const PartRange part{range.at(0).get<std::uint64_t>(), range.at(1).get<std::uint64_t>()};
      // Ranges out of order, overlapping or past the archive's end are not ours.
      const bool in_order = journal.ranges.empty() || journal.ranges.back().last < part.first;
      if (part.first > part.last || part.last >= journal.size || !in_order) return std::nullopt;
      if (!journal.ranges.empty() && journal.ranges.back().last + 1 == part.first) {
        journal.ranges.back().last = part.last;
        continue;
      }
      // Each range left between others costs a request: past the limit, the rest is fetched
      // again instead.
      if (journal.ranges.size() == kMaxJournalRanges) break;
      journal.ranges.push_back(part);
    }
    return journal;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

Result<void> write_journal(const std::filesystem::path& path, const DownloadJournal& journal) {
  Json ranges = Json::array();
  for (const PartRange& range : journal.ranges) ranges.push_back({range.first, range.last});
  const Json json = {{"url", journal.url},
                     {"size", journal.size},
                     {"digest", journal.digest},
                     {"validator", journal.validator},
                     {"ranges", ranges}};
  return replace_whole_file(path, json.dump(-1, ' ', false, Json::error_handler_t::replace),
                            kFreshPrefix);
}

bool journal_matches(const DownloadJournal& journal, const Component& component) {
  return journal.url == component.url && journal.size == component.size &&
         journal.digest == component.md5;
}

}  // namespace fetchwell
