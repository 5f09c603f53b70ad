// Owners of libcurl's handles: an easy handle and a parsed address, each cleaned up when its
// owner goes away; and libcurl's one-time set-up, with the name answers and TLS sessions that
// every handle of the process shares.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace fetchwell {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A list of header lines, as libcurl takes them.
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// libcurl's global set-up, once per process; before the first handle.
void init_curl();

// A fresh easy handle (null when libcurl cannot make one), after init_curl. Every handle shares
// one cache of name answers and of TLS sessions, so that a new connection to a host that we
// have met resumes its session instead of a full handshake.
CurlHandle new_curl_handle();

// Forgets every setting of a kept handle (curl_easy_reset), not its connection, and puts it back
// on the shared caches: the reset alone leaves the handle on the share but looking at fewer of
// its TLS sessions than the other handles store, so it would miss the sessions they made.
void reset_curl_handle(CURL* handle);

// One part of a parsed address as text, "" when it has none.
std::string url_part(CURLU* url, CURLUPart which);

}  // namespace fetchwell
