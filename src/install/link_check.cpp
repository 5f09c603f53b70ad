#include "install/link_check.h"

#include <sys/stat.h>

#include <deque>
#include <string>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "core/system_error.h"

namespace fetchwell {

namespace {

namespace fs = std::filesystem;

// More links than this on one way is a loop.
constexpr int kMaxHops = 40;

bool is_link(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

fs::path join(const fs::path& entry, const std::vector<std::string>& names) {
  fs::path path = entry;
  for (const auto& name : names) path /= name;
  return path;
}

// Follows the text of the link at `where` (names below `entry`) the way the system would,
// replacing every link met on the way by its own text. False as soon as the way leaves `entry`:
// an absolute target, a ".." above it, or a loop.
bool stays_inside(const fs::path& entry, std::vector<std::string> where) {
  std::deque<std::string> pending;
  int hops = 0;
  auto follow = [&](const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec || target.is_absolute() || ++hops > kMaxHops) return false;
    pending.insert(pending.begin(), target.begin(), target.end());
    return true;
  };
  const fs::path link = join(entry, where);
  where.pop_back();  // a link's text is read from its own folder
  if (!follow(link)) return false;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (where.empty()) return false;
      where.pop_back();
      continue;
    }
    where.push_back(name);
    const fs::path path = join(entry, where);
    if (is_link(path)) {
      where.pop_back();
      if (!follow(path)) return false;
    }
  }
  return true;
}

Error outside(const fs::path& entry, const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  const fs::path inside = link.lexically_relative(entry);
  const fs::path shown = inside == "." ? entry.filename() : entry.filename() / inside;
  return fail("the link " + log::quoted(shown.string()) + " points outside " +
                  log::quoted(entry.filename().string()) + ": " + log::quoted(target.string()),
              FailureKind::bad_archive);
}

}  // namespace

Result<void> check_links(const fs::path& entry) {
  if (is_link(entry)) return outside(entry, entry);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(entry, ec))) return {};
  fs::recursive_directory_iterator walk(entry, fs::directory_options::none, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (!walk->is_symlink(ec)) continue;
    std::vector<std::string> where;
    for (const auto& name : walk->path().lexically_relative(entry)) where.push_back(name.string());
    if (!stays_inside(entry, where)) return outside(entry, walk->path());
  }
  if (ec)
    return fail("failed to read " + entry.string() + ": " + ec.message(), errno_kind(ec.value()));
  return {};
}

}  // namespace fetchwell
