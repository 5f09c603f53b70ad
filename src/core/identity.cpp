#include "core/identity.h"

#include "core/decimal.h"

namespace fetchwell {

namespace {

// A version number has no leading zeros.
std::optional<unsigned> parse_number(std::string_view part) {
  if (part.size() > 1 && part.front() == '0') return std::nullopt;
  return parse_decimal<unsigned>(part);
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemanticVersion{*major, *minor, *patch};
}

}  // namespace fetchwell
