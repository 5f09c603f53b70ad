/*
 * Lets libcurl split the address, so that a query or fragment cannot end up in the name, then cuts
 * and lower-cases the path.
 */
#include "net/url_file_name.h"

#include <algorithm>
#include <cctype>

#include "net/curl_handle.h"

namespace fetchwell {

Result<std::string> get_file_name(const std::string& url) {
  CurlUrl parsed(curl_url());
  // Keep "." and ".." segments as written: resolving them would name a different file.
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return fail("invalid archive address: " + url, FailureKind::bad_feed);
  }
  char* path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) {
    return fail("invalid archive address: " + url, FailureKind::bad_feed);
  }
  std::string name = path;
  curl_free(path);
  // For "/a/B.zip" this erases three characters and leaves "B.zip".
  name.erase(0, name.rfind('/') + 1);
  // Only ASCII letters change; the bytes of a UTF-8 character stay intact whatever the locale.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  return name;
}

}  // namespace fetchwell
