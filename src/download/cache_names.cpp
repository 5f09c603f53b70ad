#include "download/cache_names.h"

#include <set>

#include "download/download_journal.h"
#include "download/kept_archives.h"
#include "net/url_file_name.h"

namespace fetchwell {

namespace {

bool is_usable(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// "orvella.zip" → "orvella-2.zip"; a name without an extension (or a dot file) gets it at the end.
std::string with_suffix(const std::string& name, int number) {
  const std::string suffix = std::string("-").append(std::to_string(number));
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace

std::vector<std::string> cache_file_names(const std::vector<Component>& components) {
  std::vector<std::string> names;
  for (const Component& component : components) {
    auto name = get_file_name(component.url);
    names.push_back(name ? name.value() : std::string());
  }
  // Every archive's own name is reserved, so a suffixed name never takes one of them; and no
  // archive takes the name of another's journal.
  std::set<std::string> taken(names.begin(), names.end());
  // The names handed out, and their journals'; the kept archives' folder is no archive's.
  std::set<std::string> given{std::string(kKeptFolder)};
  const auto free = [&](const std::string& name) {
    return !given.contains(name) && !given.contains(journal_path(name).string());
  };
  for (std::string& name : names) {
    if (!is_usable(name)) continue;
    if (!free(name)) {
      int number = 2;
      while (taken.contains(with_suffix(name, number)) || !free(with_suffix(name, number))) {
        ++number;
      }
      name = with_suffix(name, number);
      taken.insert(name);
    }
    given.insert(name);
    given.insert(journal_path(name).string());
  }
  return names;
}

}  // namespace fetchwell
