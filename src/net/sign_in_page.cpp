/*
 * Judges an answer by its status, then its declared type, then its first bytes, and words the
 * error for a web page. Each test runs only when the ones before it left the question open, so the
 * body counts only for a 2xx answer whose type is not HTML.
 */
#include "net/sign_in_page.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace fetchwell {

namespace {

constexpr long kNetworkAuthenticationRequired = 511;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_html_type(std::string_view type) {
  // Parameters go first, then the blanks before them: "text/html ; charset=utf-8" is cut to
  // "text/html " and trimmed to "text/html". Without a ";" find() gives npos and the whole text
  // stays.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  const auto is = [&](std::string_view name) {
    // Equal lengths turn the prefix test into a whole comparison, so "text/html5" does not match.
    return type.size() == name.size() && starts_with_nocase(type, name);
  };
  return is("text/html") || is("application/xhtml+xml");
}

bool opens_html_document(std::string_view body) {
  // A UTF-8 byte order mark left in place would be the first non-blank byte, and no opening would
  // match.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  body.remove_prefix(first);
  static constexpr std::string_view kOpenings[] = {"<!doctype html", "<html",  "<head",
                                                   "<body",          "<title", "<meta"};
  return std::any_of(std::begin(kOpenings), std::end(kOpenings),
                     [&](std::string_view opening) { return starts_with_nocase(body, opening); });
}

}  // namespace

bool is_sign_in_answer(long status, const HeaderMap& headers, std::string_view body_start) {
  if (status == kNetworkAuthenticationRequired) return true;
  if (status < 200 || status > 299) return false;
  if (const auto type = headers.find("content-type");
      type != headers.end() && is_html_type(type->second)) {
    return true;
  }
  return opens_html_document(body_start);
}

Error sign_in_failure(const Request& request, std::string_view what) {
  const std::string page =
      request.final_url() == request.url() ? "" : " (" + request.final_url() + ")";
  return fail(request.url() + " answered with a web page" + page + " instead of " +
                  std::string(what) + ": the network may need you to sign in",
              FailureKind::sign_in);
}

}  // namespace fetchwell
