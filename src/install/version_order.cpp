#include "install/version_order.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace fetchwell {

namespace {

struct Version {
  std::vector<std::string_view> numbers;      // "3", "0", "0"
  std::vector<std::string_view> pre_release;  // "beta", "2"; none for a release
};

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<Version> parse(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  std::size_t core = 0;
  while (core < text.size() && (is_digit(text[core]) || text[core] == '.')) ++core;
  Version version{split(text.substr(0, core), '.'), {}};
  if (!std::all_of(version.numbers.begin(), version.numbers.end(), all_digits)) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(core);
  if (rest.empty()) return version;
  if (rest.front() == '-') {
    rest.remove_prefix(1);
  } else if (!is_alpha(rest.front())) {
    return std::nullopt;
  }
  version.pre_release = split(rest, '.');
  for (const auto part : version.pre_release) {
    const auto word_letter = [](char c) { return is_digit(c) || is_alpha(c) || c == '-'; };
    if (part.empty() || !std::all_of(part.begin(), part.end(), word_letter)) return std::nullopt;
  }
  return version;
}

// Numbers of any length, by value.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// A pre-release's parts: numbers by value and before words, words letter by letter, and a
// shorter list before a longer one that it begins.
std::strong_ordering compare_pre_releases(const std::vector<std::string_view>& a,
                                          const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool a_number = all_digits(a[i]);
    const bool b_number = all_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_number && b_number) {
      order = compare_numbers(a[i], b[i]);
    } else if (a_number != b_number) {
      order = a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse(a);
  const auto right = parse(b);
  if (!left || !right) return std::nullopt;
  const std::size_t count = std::max(left->numbers.size(), right->numbers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = i < left->numbers.size() ? left->numbers[i] : "0";
    const auto y = i < right->numbers.size() ? right->numbers[i] : "0";
    if (const auto order = compare_numbers(x, y); order != 0) return order;
  }
  // A release comes after each of its pre-releases.
  const bool left_release = left->pre_release.empty();
  const bool right_release = right->pre_release.empty();
  if (left_release || right_release) return left_release <=> right_release;
  return compare_pre_releases(left->pre_release, right->pre_release);
}

}  // namespace fetchwell
