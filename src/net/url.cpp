/*
 * Percent-encodes addresses and resolves references with libcurl's URL parser. Addresses and
 * references go through percent_encode_url() before libcurl sees them. To resolve,
 * convert_to_absolute_url() parses the base into a handle, applies the reference to that same
 * handle and reads the whole address back as text.
 */
#include "net/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>

#include "net/curl_handle.h"

namespace fetchwell {

namespace {

enum class UrlPart { kPath, kQuery, kFragment };

bool is_scheme(std::string_view text) {
  return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
         });
}

// Where the part after the scheme and authority begins.
std::size_t path_start(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) return 0;
  if (text.substr(colon + 1).starts_with("//")) {
    return std::min(text.find_first_of("/?#", colon + 3), text.size());
  }
  return colon + 1;
}

bool is_encoded(unsigned char byte, UrlPart part) {
  // These bytes are encoded in every part; the switch adds those of one part only, so "{" becomes
  // %7B in a path but stays in a query.
  if (byte >= 0x80 || byte == ' ' || byte == '"' || byte == '<' || byte == '>') return true;
  switch (part) {
    case UrlPart::kPath:
      return byte == '^' || byte == '`' || byte == '{' || byte == '}';
    case UrlPart::kQuery:
      return byte == '\'';
    case UrlPart::kFragment:
      return byte == '`';
  }
  return false;
}

// Null means either that no handle could be made or that libcurl refused the text. No flags are
// passed, so a text without a scheme is refused rather than given a default one.
CurlUrl parse(const std::string& text) {
  CurlUrl url(curl_url());
  if (url &&
      curl_url_set(url.get(), CURLUPART_URL, percent_encode_url(text).c_str(), 0) != CURLUE_OK) {
    url.reset();
  }
  return url;
}

Result<std::string> to_text(CURLU* url) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, CURLUPART_URL, &text, 0);
  if (code != CURLUE_OK || text == nullptr) return fail(curl_url_strerror(code));
  std::string out = text;
  // The text is libcurl's allocation: it is copied first, then released with curl_free().
  curl_free(text);
  return out;
}

}  // namespace

std::string percent_encode_url(std::string_view text) {
  const std::size_t start = path_start(text);
  std::string out(text.substr(0, start));
  UrlPart part = UrlPart::kPath;
  for (const char c : text.substr(start)) {
    // A "?" opens the query only from the path, while "#" opens the fragment from anywhere and
    // nothing leaves it: in "a?b#c?d" the last "?" is part of the fragment.
    if (c == '?' && part == UrlPart::kPath) part = UrlPart::kQuery;
    if (c == '#') part = UrlPart::kFragment;
    const auto byte = static_cast<unsigned char>(c);
    if (is_encoded(byte, part)) {
      fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

bool is_absolute_url(const std::string& text) { return parse(text) != nullptr; }

Result<std::string> convert_to_absolute_url(const std::string& base, const std::string& url) {
  if (url.size() > 3 && url.starts_with("http")) return percent_encode_url(url);
  const std::string reference = percent_encode_url(url.starts_with("/") ? url.substr(1) : url);
  CurlUrl resolved = parse(base);
  if (!resolved) return fail("cannot resolve " + url + ": " + base + " is not an absolute address");
  // libcurl does not resolve a reference that is empty or only a fragment the standard way (it
  // drops the base's last segment): such a reference keeps the whole base, minus its fragment.
  if (reference.empty() || reference.starts_with("#")) {
    const std::string fragment = reference.empty() ? "" : reference.substr(1);
    // A null value removes the base's fragment, which is what both "" and a lone "#" come to here.
    const CURLUcode code = curl_url_set(resolved.get(), CURLUPART_FRAGMENT,
                                        fragment.empty() ? nullptr : fragment.c_str(), 0);
    if (code != CURLUE_OK) return fail("cannot resolve " + url + ": " + curl_url_strerror(code));
    return to_text(resolved.get());
  }
  // The handle already holds the base, so libcurl resolves a relative reference against it instead
  // of refusing it.
  const CURLUcode code = curl_url_set(resolved.get(), CURLUPART_URL, reference.c_str(), 0);
  if (code != CURLUE_OK) {
    return fail("cannot resolve " + url + " against " + base + ": " + curl_url_strerror(code));
  }
  return to_text(resolved.get());
}

}  // namespace fetchwell
