// The one recipe for the HTTP clients that fetch feeds and archives (proxies from the
// environment, time-outs, user agent, redirects, verified TLS), and a request on top of libcurl
// that streams its body to the caller.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace fetchwell {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Fetchwell/0.0.1";

struct HttpClient {
  std::optional<std::string> http_proxy;   // for plain-HTTP addresses only
  std::optional<std::string> https_proxy;  // for HTTPS addresses only
  std::chrono::milliseconds connect_timeout{30000};
  // The longest silence while waiting for the next piece of a response; a transfer that keeps
  // receiving has no deadline.
  std::chrono::milliseconds read_timeout{30000};
  long max_redirects = 10;
};

// Reads HTTP_PROXY (else http_proxy) and HTTPS_PROXY (else https_proxy); a value that is not a
// proxy address fails here rather than at the first request.
Result<HttpClient> create_http_client();

// Header names in lower case; the values of the final response after redirects.
using HeaderMap = std::map<std::string, std::string>;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One GET request. Each request has its own connection.
class Request {
 public:
  Request(const HttpClient& client, std::string url);

  void add_header(const std::string& line);

  // Receives the body as it arrives; return false to end the transfer early (not an error).
  using BodySink = std::function<bool(std::string_view chunk)>;

  // Sends the request and streams the body; the status of the final response, or the error.
  Result<long> perform(const BodySink& on_body);

  // True once any response header has arrived (the request was sent and answered).
  bool responded() const { return responded_; }
  const HeaderMap& headers() const { return headers_; }
  const std::string& url() const { return url_; }

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::unique_ptr<CURL, CurlDeleter> handle_;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list_{nullptr,
                                                                           curl_slist_free_all};
  std::string url_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::steady_clock::time_point last_activity_;
  curl_off_t last_received_ = 0;
  bool timed_out_ = false;
  bool stopped_by_sink_ = false;
  bool responded_ = false;
  const BodySink* sink_ = nullptr;
  HeaderMap headers_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

struct HttpResponse {
  long status = 0;
  HeaderMap headers;
  std::string body;
};

// A plain GET that collects the whole body.
Result<HttpResponse> http_get(const HttpClient& client, const std::string& url);

}  // namespace fetchwell
