// Owners of libcurl's handles: an easy handle and a parsed address, each cleaned up when its
// owner goes away.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace fetchwell {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

}  // namespace fetchwell
