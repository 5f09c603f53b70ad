#include "feed/feed_document.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fetchwell {

namespace {

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
constexpr std::size_t kShownTextLimit = 40;

// Text from the document, shown in an error message: in double quotes, control characters
// escaped (so a message stays one line), and long texts cut at a character boundary.
std::string shown(std::string_view text) {
  bool cut = false;
  if (text.size() > kShownTextLimit) {
    std::size_t end = kShownTextLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += cut ? "…\"" : "\"";
  return out;
}

// " (files[0], line 3 column 5)": where in the document something went wrong.
std::string at(const std::string& path, const YAML::Mark& mark) {
  std::string where = path;
  if (!mark.is_null()) {
    where += where.empty() ? "" : ", ";
    where += "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
  }
  return where.empty() ? "" : " (" + where + ")";
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "null";
    case YAML::NodeType::Sequence:
      return "a sequence";
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Scalar:
      if (node.Tag() == "!") return "the quoted string " + shown(node.Scalar());
      if (node.Tag() != "?") return "a scalar tagged " + shown(node.Tag());
      return shown(node.Scalar());
    case YAML::NodeType::Undefined:
      break;
  }
  return "nothing";
}

Error type_error(std::string_view field, std::string_view expected, const YAML::Node& found,
                 const std::string& path) {
  return fail("invalid type for `" + std::string(field) + "`: expected " + std::string(expected) +
              ", found " + describe(found) + at(path, found.Mark()));
}

// A null value's text as written. The reader keeps no text for nulls, so it is read back from
// the document at the node's position: one of the null words, or empty for an omitted value
// (whose position is wherever the next token starts).
std::string null_as_written(std::string_view document, const YAML::Mark& mark) {
  if (mark.is_null() || mark.pos < 0 || static_cast<std::size_t>(mark.pos) >= document.size()) {
    return "";
  }
  const std::string_view rest = document.substr(static_cast<std::size_t>(mark.pos));
  for (const std::string_view word : {"null", "Null", "NULL", "~"}) {
    if (!rest.starts_with(word)) continue;
    std::size_t next = word.size();
    if (next < rest.size() &&
        std::string_view(" \t\r\n,]}#").find(rest[next]) == std::string_view::npos) {
      return "";
    }
    while (next < rest.size() && (rest[next] == ' ' || rest[next] == '\t')) ++next;
    if (next < rest.size() && rest[next] == ':') return "";  // the next key, not our value
    return std::string(word);
  }
  return "";
}

// How far merge keys may lead: deep enough for any feed written by hand, shallow enough that a
// mapping merged into itself, or merges of merges of lists, end in an error and not a hang.
constexpr int kMaxMergeDepth = 16;
constexpr int kMaxMergedMappings = 1000;

using Entries = std::vector<std::pair<std::string, YAML::Node>>;

// "<<" written plainly (or tagged !!merge): a merge key. A quoted "<<" is an ordinary key.
bool is_merge_key(const YAML::Node& key) {
  return key.Scalar() == "<<" && (key.Tag() == "?" || key.Tag() == kMergeTag);
}

// The mappings that one merge key's value names: a mapping (mostly an alias of one), or a
// sequence of them, earlier ones first.
Result<std::vector<YAML::Node>> merge_sources(const YAML::Node& value, const std::string& path) {
  constexpr std::string_view kExpected = "a mapping or a sequence of mappings";
  if (value.IsMap()) return std::vector<YAML::Node>{value};
  if (!value.IsSequence()) return type_error("<<", kExpected, value, path);
  std::vector<YAML::Node> sources;
  for (const auto& item : value) {
    if (!item.IsMap()) return type_error("<<", kExpected, item, path);
    sources.push_back(item);
  }
  return sources;
}

// The entries of one mapping with its merge keys expanded, as YAML's merge rule has it: a key
// written in the mapping itself wins over a merged one, and an earlier merged mapping over a
// later one. The keys written in each mapping must be unique. `merged` counts the mappings
// read so far for one record.
Result<Entries> entries_of(const YAML::Node& node, const std::string& path, int depth,
                           int& merged) {
  if (depth > kMaxMergeDepth) {
    return fail("merge keys nest deeper than " + std::to_string(kMaxMergeDepth) + " mappings" +
                at(path, node.Mark()));
  }
  if (++merged > kMaxMergedMappings) {
    return fail("merge keys lead through more than " + std::to_string(kMaxMergedMappings) +
                " mappings" + at(path, node.Mark()));
  }
  Entries entries;
  std::set<std::string> seen;
  std::vector<YAML::Node> sources;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;  // never one of ours
    const std::string& key = entry.first.Scalar();
    if (!seen.insert(key).second) {
      return fail("duplicate field `" + key + "`" + at(path, entry.first.Mark()));
    }
    if (is_merge_key(entry.first)) {
      auto named = merge_sources(entry.second, path);
      if (!named) return named.failure();
      sources = std::move(named.value());
    } else {
      entries.emplace_back(key, entry.second);
    }
  }
  for (const auto& source : sources) {
    auto inherited = entries_of(source, path, depth + 1, merged);
    if (!inherited) return inherited.failure();
    for (auto& [key, value] : inherited.value()) {
      if (seen.insert(key).second) entries.emplace_back(std::move(key), std::move(value));
    }
  }
  return entries;
}

// The known fields of one record's mapping, merge keys expanded.
template <std::size_t N>
Result<std::map<std::string_view, YAML::Node>> read_fields(
    const YAML::Node& node, std::string_view record, const std::array<std::string_view, N>& names,
    const std::string& path) {
  if (!node.IsMap()) return type_error(record, "a mapping", node, path);
  int merged = 0;
  auto entries = entries_of(node, path, 0, merged);
  if (!entries) return entries.failure();
  std::map<std::string_view, YAML::Node> fields;
  for (const auto& [key, value] : entries.value()) {
    for (const auto name : names) {
      if (name == key) fields.emplace(name, value);
    }
  }
  for (const auto name : names) {
    if (!fields.contains(name)) {
      return fail("missing field `" + std::string(name) + "`" + at(path, node.Mark()));
    }
  }
  return fields;
}

struct Reader {
  std::string_view document;

  Result<std::string> text(const YAML::Node& value, std::string_view field,
                           const std::string& path) const {
    if (value.IsScalar()) return value.Scalar();
    if (value.IsNull()) return null_as_written(document, value.Mark());
    return type_error(field, "a string", value, path);
  }

  Result<std::uint64_t> size(const YAML::Node& value, const std::string& path) const {
    constexpr std::string_view kExpected = "an unsigned 64-bit integer";
    // A quoted or block scalar, or one tagged anything but int, is text, not a number.
    if (!value.IsScalar() || (value.Tag() != "?" && value.Tag() != kIntTag)) {
      return type_error("size", kExpected, value, path);
    }
    const std::string& written = value.Scalar();
    std::string_view digits = written;
    bool negative = false;
    if (digits.starts_with('+') || digits.starts_with('-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    int base = 10;
    if (!negative && (digits.starts_with("0x") || digits.starts_with("0o"))) {
      base = digits[1] == 'x' ? 16 : 8;
      digits.remove_prefix(2);
    }
    if (digits.empty()) return type_error("size", kExpected, value, path);
    std::uint64_t number = 0;
    bool overflow = false;
    for (const char c : digits) {
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || digit >= base) return type_error("size", kExpected, value, path);
      if (number > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / base) overflow = true;
      number = number * base + static_cast<std::uint64_t>(digit);
    }
    if (overflow || (negative && number != 0)) {
      return fail("invalid value for `size`: " + shown(written) + " is not " +
                  std::string(kExpected) + at(path, value.Mark()));
    }
    return number;
  }

  Result<FileEntry> file_entry(const YAML::Node& node, const std::string& path) const {
    static constexpr std::array<std::string_view, 3> kNames = {"url", "sha512", "size"};
    auto fields = read_fields(node, "files", kNames, path);
    if (!fields) return fields.failure();
    auto url = text(fields.value()["url"], "url", path);
    if (!url) return url.failure();
    auto sha512 = text(fields.value()["sha512"], "sha512", path);
    if (!sha512) return sha512.failure();
    auto bytes = size(fields.value()["size"], path);
    if (!bytes) return bytes.failure();
    return FileEntry{std::move(url.value()), std::move(sha512.value()), bytes.value()};
  }

  Result<Component> component(const YAML::Node& node, const std::string& path) const {
    static constexpr std::array<std::string_view, 5> kNames = {"role", "version", "url", "md5",
                                                               "size"};
    auto fields = read_fields(node, "componments", kNames, path);
    if (!fields) return fields.failure();
    Component out;
    for (auto [name, target] : {std::pair{"role", &out.role}, std::pair{"version", &out.version},
                                std::pair{"url", &out.url}, std::pair{"md5", &out.md5}}) {
      auto value = text(fields.value()[name], name, path);
      if (!value) return value.failure();
      *target = std::move(value.value());
    }
    auto bytes = size(fields.value()["size"], path);
    if (!bytes) return bytes.failure();
    out.size = bytes.value();
    return out;
  }

  template <typename T, typename ReadOne>
  Result<std::vector<T>> list(const YAML::Node& node, std::string_view field,
                              ReadOne read_one) const {
    if (!node.IsSequence()) return type_error(field, "a sequence", node, "");
    std::vector<T> out;
    std::size_t index = 0;
    for (const auto& item : node) {
      auto value =
          (this->*read_one)(item, std::string(field) + "[" + std::to_string(index++) + "]");
      if (!value) return value.failure();
      out.push_back(std::move(value.value()));
    }
    return out;
  }

  Result<Config> config(const YAML::Node& root) const {
    // A document that is only a null reads as a record with nothing in it.
    if (root.IsNull()) return fail("missing field `version`");
    if (!root.IsMap()) {
      return fail("invalid type: the feed must be a mapping, found " + describe(root) +
                  at("", root.Mark()));
    }
    static constexpr std::array<std::string_view, 3> kNames = {"version", "files", "componments"};
    auto fields = read_fields(root, "", kNames, "");
    if (!fields) return fields.failure();
    Config out;
    auto version = text(fields.value()["version"], "version", "");
    if (!version) return version.failure();
    out.version = std::move(version.value());
    auto files = list<FileEntry>(fields.value()["files"], "files", &Reader::file_entry);
    if (!files) return files.failure();
    out.files = std::move(files.value());
    auto components =
        list<Component>(fields.value()["componments"], "componments", &Reader::component);
    if (!components) return components.failure();
    out.componments = std::move(components.value());
    if (out.files.empty()) {
      return fail("the feed names no application archive: `files` is empty");
    }
    return out;
  }
};

// Ignores what it is told; the documents are only counted.
class IgnoreEvents : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// 0, 1 or 2 (meaning two or more). The reader's own all-documents loader can spin forever on
// some malformed input (it never gets past a stray ","), so we never ask for more than two.
int count_documents(const std::string& text) {
  std::istringstream stream(text);
  YAML::Parser parser(stream);
  IgnoreEvents ignore;
  int count = 0;
  while (count < 2 && parser.HandleNextDocument(ignore)) ++count;
  return count;
}

// YAML's line breaks are CR LF, CR and LF alike; the reader knows only the first and the last,
// and a feed saved by an editor with CR line ends, or pieced together from files with different
// ones, is still a feed. Breaks inside scalars are read as LF in any case.
std::string with_lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

Result<Config> read_document(std::string_view text) {
  try {
    const std::string document = with_lf_line_ends(text);
    const int documents = count_documents(document);
    if (documents == 0) return fail("the feed is empty");
    if (documents > 1) return fail("the feed holds more than one YAML document");
    return Reader{document}.config(YAML::Load(document));
  } catch (const YAML::Exception& error) {
    if (error.mark.is_null()) return fail("the feed is not valid YAML: " + error.msg);
    return fail("the feed is not valid YAML: " + error.msg + at("", error.mark));
  } catch (const std::exception& error) {
    return fail(std::string("the feed could not be read: ") + error.what());
  }
}

}  // namespace

Result<Config> parse_config_document(std::string_view text) {
  auto config = read_document(text);
  if (!config) return fail(config.error(), FailureKind::bad_feed);
  return config;
}

}  // namespace fetchwell
