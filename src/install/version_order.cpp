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

bool is_identifier_letter(char c) { return is_digit(c) || is_alpha(c) || c == '-'; }

// The length of the identifier at the start of `text` (digits, letters, hyphens).
std::size_t identifier_length(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && is_identifier_letter(text[length])) ++length;
  return length;
}

// The leading dotted numbers and the pre-release after them; what follows ("(300)", "_1", a
// space, build metadata) does not take part in the order. A version must start with a number.
std::optional<Version> parse(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  Version version;
  while (true) {
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits])) ++digits;
    if (digits == 0) break;
    version.numbers.push_back(text.substr(0, digits));
    text.remove_prefix(digits);
    // A dot counts only when a number follows it: "1.0." is 1.0.
    if (text.size() < 2 || text.front() != '.' || !is_digit(text[1])) break;
    text.remove_prefix(1);
  }
  if (version.numbers.empty()) return std::nullopt;
  // "-beta.2", or letters right after the numbers ("3.0.0b2"): the identifiers up to the first
  // character that cannot continue them.
  if (text.size() >= 2 && text.front() == '-' && is_identifier_letter(text[1])) {
    text.remove_prefix(1);
  } else if (text.empty() || !is_alpha(text.front())) {
    return version;
  }
  while (true) {
    const std::size_t length = identifier_length(text);
    version.pre_release.push_back(text.substr(0, length));
    text.remove_prefix(length);
    if (text.size() < 2 || text.front() != '.' || !is_identifier_letter(text[1])) break;
    text.remove_prefix(1);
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

bool is_version(std::string_view text) { return parse(text).has_value(); }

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
