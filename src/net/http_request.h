// One GET request on top of libcurl, made the way an HttpClient says, that streams its body to
// the caller.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/curl_handle.h"
#include "net/http_client.h"

namespace fetchwell {

// Header names in lower case; the values of the final response after redirects.
using HeaderMap = std::map<std::string, std::string>;

// Why a request failed, as far as waiting could change it.
enum class RequestFailure {
  kNone,       // it did not fail
  kRefused,    // the host refused the connection
  kTransient,  // the network or the host may be back later: reset, time-out, name resolution
  kPermanent,  // waiting will not help: a bad address, certificates, too many redirects
  kStopped,    // the client was asked to stop
};

// One GET request, redirects followed hop by hop so that every hop goes through the proxy of its
// own scheme. Each Request has its own connection, which it keeps when performed again (the
// pieces one connection of a download takes in turn); no two Requests use one at once. A
// Request made with the handle of one that has ended goes on on that one's connection.
class Request {
 public:
  // With `kept`, a handle given up by an earlier Request (take_handle), its connection kept;
  // without, a fresh one.
  Request(const HttpClient& client, std::string url, CurlHandle kept = {});
  // libcurl keeps this object's address for its callbacks, so it stays where it was made.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Asks for the bytes from `first` to `last` (inclusive) from the next perform() on.
  void set_range(std::uint64_t first, std::uint64_t last);
  // Bytes libcurl may hand to the body sink at once (libcurl caps it; its default is 16 KiB).
  void set_receive_buffer(long bytes);
  // Sends "{name}: {value}" with every later perform(); an empty value, or one holding a control
  // character (a line break above all), stops sending it.
  void set_header(const std::string& name, const std::string& value);

  // Receives the body of the final response as it arrives; return false to end the transfer
  // early (not an error).
  using BodySink = std::function<bool(std::string_view chunk)>;

  // Sends the request and streams the body; the status of the final response, or the error
  // (of the kind unreachable for the network's failures, proxy_login for a proxy that refuses
  // every login it was offered, interrupted once the client's stop was requested).
  Result<long> perform(const BodySink& on_body);
  // Why the last perform() failed (kNone when it did not).
  RequestFailure failure() const { return failure_; }
  // Gives up the handle, and with it the connection, for a later Request; null afterwards.
  CurlHandle take_handle();

  // True once the final response's headers have arrived: a failure after that is a failure
  // to read the body, not to send the request.
  bool responded() const { return responded_; }
  // The status of the latest response so far (0 before any); usable inside the body sink.
  long status() const;
  const HeaderMap& headers() const { return headers_; }
  const std::string& url() const { return url_; }
  // The address the last response came from: url() unless a redirect led elsewhere.
  const std::string& final_url() const { return final_url_.empty() ? url_ : final_url_; }

 private:
  enum class HopEnd { kFinal, kRedirect, kFailed };

  HopEnd run_hop(const std::string& target, const BodySink& on_body, Error& error);
  void end_of_headers();

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self);
  static int on_prereq(void* self, char*, char*, int, int);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  const HttpClient client_;
  CurlHandle handle_;
  std::map<std::string, std::string> extra_headers_;
  CurlHeaders header_list_;
  std::string url_;
  std::string final_url_;
  // Per hop: the read time-out counts only once the connection stands.
  bool connected_ = false;
  std::chrono::steady_clock::time_point last_activity_;
  curl_off_t last_transferred_ = 0;
  bool timed_out_ = false;
  bool stopped_ = false;
  bool stopped_by_sink_ = false;
  RequestFailure failure_ = RequestFailure::kNone;
  bool responded_ = false;
  bool redirecting_ = false;  // this hop's answer is a redirect: its body is skipped
  std::string redirect_to_;
  const BodySink* sink_ = nullptr;
  HeaderMap headers_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace fetchwell
