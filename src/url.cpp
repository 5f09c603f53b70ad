#include "url.h"

#include <curl/curl.h>

#include <memory>

namespace fetchwell {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle parse(const std::string& text) {
  UrlHandle url(curl_url(), curl_url_cleanup);
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) url.reset();
  return url;
}

Result<std::string> to_text(CURLU* url) {
  char* text = nullptr;
  // libcurl allocates the string, so it is copied and then released with curl_free.
  const CURLUcode code = curl_url_get(url, CURLUPART_URL, &text, 0);
  if (code != CURLUE_OK || text == nullptr) return fail(curl_url_strerror(code));
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

bool is_absolute_url(const std::string& text) { return parse(text) != nullptr; }

Result<std::string> convert_to_absolute_url(const std::string& base, const std::string& url) {
  if (url.size() > 3 && url.starts_with("http")) return url;
  const std::string reference = url.starts_with("/") ? url.substr(1) : url;
  UrlHandle resolved = parse(base);
  if (!resolved) return fail("cannot resolve " + url + ": " + base + " is not an absolute address");
  // libcurl does not resolve a reference that is empty or only a fragment the standard way (it
  // drops the base's last segment): such a reference keeps the whole base, minus its fragment.
  if (reference.empty() || reference.starts_with("#")) {
    const std::string fragment = reference.empty() ? "" : reference.substr(1);
    const CURLUcode code = curl_url_set(resolved.get(), CURLUPART_FRAGMENT,
                                        fragment.empty() ? nullptr : fragment.c_str(), 0);
    if (code != CURLUE_OK) return fail("cannot resolve " + url + ": " + curl_url_strerror(code));
    return to_text(resolved.get());
  }
  const CURLUcode code = curl_url_set(resolved.get(), CURLUPART_URL, reference.c_str(), 0);
  if (code != CURLUE_OK) {
    return fail("cannot resolve " + url + " against " + base + ": " + curl_url_strerror(code));
  }
  return to_text(resolved.get());
}

}  // namespace fetchwell
