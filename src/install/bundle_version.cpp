#include "install/bundle_version.h"

#include <sys/stat.h>

#include "core/whole_file.h"
#include "install/binary_plist.h"

namespace fetchwell {

namespace {

// An Info.plist is a few kilobytes; anything past this is not one.
constexpr off_t kMaxPlistBytes = 1 << 20;

constexpr std::string_view kVersionKey = "CFBundleShortVersionString";

// The five entities XML predefines; a version has no use for others.
std::string decoded(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  while (!text.empty()) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.starts_with(entity)) {
        out += c;
        text.remove_prefix(entity.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// One element tag of the list: its name, and whether it closes or is empty ("<true/>").
struct Tag {
  std::string_view name;
  bool closing = false;
  bool empty = false;
};

// Reads a property list's tags in order, skipping the declaration, comments and the doctype.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {}

  std::optional<Tag> next() {
    while (true) {
      const auto open = text_.find('<', at_);
      if (open == std::string_view::npos) return std::nullopt;
      const std::string_view rest = text_.substr(open);
      const std::string_view end = rest.starts_with("<?")     ? "?>"
                                   : rest.starts_with("<!--") ? "-->"
                                                              : ">";
      const auto close = text_.find(end, open);
      if (close == std::string_view::npos) return std::nullopt;
      at_ = close + end.size();
      if (rest.starts_with("<?") || rest.starts_with("<!")) continue;
      std::string_view inside = text_.substr(open + 1, close - open - 1);
      Tag tag;
      if (inside.starts_with('/')) {
        tag.closing = true;
        inside.remove_prefix(1);
      }
      if (inside.ends_with('/')) {
        tag.empty = true;
        inside.remove_suffix(1);
      }
      tag.name = inside.substr(0, inside.find_first_of(" \t\r\n"));
      return tag;
    }
  }

  // The text up to the closing tag of `name`, which is consumed.
  std::optional<std::string> text_until_close(std::string_view name) {
    const std::string close = "</" + std::string(name) + ">";
    const auto end = text_.find(close, at_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string text = decoded(text_.substr(at_, end - at_));
    at_ = end + close.size();
    return text;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool is_container(std::string_view name) { return name == "dict" || name == "array"; }

}  // namespace

std::optional<std::string> short_version_string(std::string_view plist) {
  TagReader reader(plist);
  int depth = 0;  // containers open; the top dictionary's own keys are at depth 1
  bool value_is_version = false;
  while (auto tag = reader.next()) {
    if (is_container(tag->name) && !tag->empty) {
      if (value_is_version) return std::nullopt;
      depth += tag->closing ? -1 : 1;
      continue;
    }
    if (tag->closing) continue;
    if (tag->name == "key" && !tag->empty) {
      auto key = reader.text_until_close("key");
      if (!key) return std::nullopt;
      value_is_version = depth == 1 && trimmed(*key) == kVersionKey;
      continue;
    }
    if (!value_is_version) continue;
    // The value of the version key, whatever it is, ends the search.
    if (tag->name != "string" || tag->empty) return std::nullopt;
    auto value = reader.text_until_close("string");
    if (!value || trimmed(*value).empty()) return std::nullopt;
    return std::string(trimmed(*value));
  }
  return std::nullopt;
}

std::optional<std::string> installed_bundle_version(const std::filesystem::path& bundle) {
  const auto plist = bundle / "Contents" / "Info.plist";
  // Only a plain file of a plausible size is read: a pipe there would never answer.
  struct stat status {};
  if (::stat(plist.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kMaxPlistBytes) {
    return std::nullopt;
  }
  auto text = read_whole_file(plist);
  if (!text) return std::nullopt;
  if (is_binary_plist(text.value())) {
    auto version = binary_plist_string(text.value(), kVersionKey);
    if (!version || trimmed(*version).empty()) return std::nullopt;
    return std::string(trimmed(*version));
  }
  return short_version_string(text.value());
}

}  // namespace fetchwell
