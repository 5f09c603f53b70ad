#include "net/http_request.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "net/masked_url.h"
#include "net/proxied_transfer.h"
#include "net/proxy_login.h"
#include "net/trust_store.h"
#include "net/url.h"

namespace fetchwell {

namespace {

// The scheme of an address in lower case, or "" when it does not parse.
std::string scheme_of(const std::string& address) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return "";
  return url_part(url.get(), CURLUPART_SCHEME);
}

// Host and port of a proxy address, without the credentials it may carry.
std::string proxy_host(const std::string& proxy) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK) {
    return "?";
  }
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  return url_part(url.get(), CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
}

// The kind of a transfer failure, named so that a support desk can act on it ("" when the
// library's own words say enough).
std::string cause_of(CURLcode code, const std::optional<std::string>& proxy) {
  const std::string via = proxy ? "proxy error (" + proxy_host(*proxy) + "): " : "";
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return proxy ? via : "proxy error: ";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "name resolution error: ";
    case CURLE_COULDNT_CONNECT:
      // With a proxy, the only connection we make is the one to the proxy.
      return proxy ? via : "connection error: ";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      // A network that inspects TLS answers through its proxy with a certificate of its own,
      // signed by a root that only its own machines were given.
      if (proxy) {
        return "certificate error: the proxy at " + proxy_host(*proxy) +
               " presented a certificate the system does not trust: ";
      }
      return "certificate error: ";
    case CURLE_SSL_CONNECT_ERROR:
      return "TLS error: ";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return "connection error: ";
    default:
      return "";
  }
}

// Whether waiting could change the outcome of a transfer that failed with `code`.
RequestFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return RequestFailure::kRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return RequestFailure::kTransient;
    default:
      return RequestFailure::kPermanent;
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

constexpr long kProxyAuthenticationRequired = 407;

// A proxy that still answers 407 after libcurl offered every login it asked for, or one that asks
// for a login when none is set: waiting cannot change that, the user's network administrator can.
Error proxy_login_failure(const std::string& target, const std::string& proxy) {
  const ProxyLogin login = split_proxy_login(proxy);
  const bool has_login = login.user && !login.user->empty();
  return fail(
      "request to " + target + " failed: the proxy at " + masked_url(proxy) +
          (has_login ? " refused the login" : " asks for a login, and none is set in its address") +
          " (407 Proxy Authentication Required)",
      FailureKind::proxy_login);
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Request::Request(const HttpClient& client, std::string url, CurlHandle kept)
    : client_(client), handle_(std::move(kept)), url_(std::move(url)) {
  // A kept handle forgets its last owner's settings, not its connections or the shared caches.
  if (handle_) {
    reset_curl_handle(handle_.get());
  } else {
    handle_ = new_curl_handle();
  }
  CURL* h = handle_.get();
  if (h == nullptr) return;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  // Redirects are followed by perform(), one hop at a time, so each hop picks its own proxy.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(client_.connect_timeout.count()));
  if (client_.speed_floor > 0 && client_.speed_window.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(client_.speed_floor));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((client_.speed_window.count() + 999) / 1000));
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (client_.ca_file.empty()) {
    use_system_trust_store(h);
  } else {
    curl_easy_setopt(h, CURLOPT_CAINFO, client_.ca_file.c_str());
  }
  // Ranges pay only when each travels on its own connection: no HTTP/2 multiplexing. A handle
  // keeps its connection for its next request, and handles share none.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // A proxy's answer to CONNECT is not the response to our request.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Request::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Request::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Request::on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Request::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
}

CurlHandle Request::take_handle() {
  // Nothing of this Request may reach the next owner through the handle's callbacks.
  if (handle_) reset_curl_handle(handle_.get());
  header_list_.reset();
  return std::move(handle_);
}

void Request::set_receive_buffer(long bytes) {
  if (handle_) curl_easy_setopt(handle_.get(), CURLOPT_BUFFERSIZE, bytes);
}

void Request::set_header(const std::string& name, const std::string& value) {
  // A line break or another control character would end the header line and start one of its
  // own: such a value is never sent.
  const bool control = std::any_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (value.empty() || control) {
    extra_headers_.erase(name);
  } else {
    extra_headers_[name] = value;
  }
  curl_slist* list = nullptr;
  for (const auto& [header, text] : extra_headers_) {
    const std::string line = header + ": " + text;
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer == nullptr) break;  // out of memory: the rest are left out
    list = longer;
  }
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, list);
  header_list_.reset(list);
}

void Request::set_range(std::uint64_t first, std::uint64_t last) {
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  curl_easy_setopt(handle_.get(), CURLOPT_RANGE, range.c_str());
}

Result<long> Request::perform(const BodySink& on_body) {
  failure_ = RequestFailure::kPermanent;
  if (!handle_) return fail("request to " + url_ + " failed: no transfer handle (out of memory)");
  std::string target = url_;
  for (long redirects = 0;; ++redirects) {
    Error error;
    switch (run_hop(target, on_body, error)) {
      case HopEnd::kFailed:
        return error;
      case HopEnd::kFinal:
        failure_ = RequestFailure::kNone;
        return status();
      case HopEnd::kRedirect:
        if (redirects >= client_.max_redirects) {
          return fail("request to " + url_ + " failed: more than " +
                          std::to_string(client_.max_redirects) + " redirects",
                      FailureKind::host_error);
        }
        target = redirect_to_;
        break;
    }
  }
}

Request::HopEnd Request::run_hop(const std::string& target, const BodySink& on_body, Error& error) {
  // Sent as the URL standard writes it: "My App.zip" goes out as "My%20App.zip".
  const std::string address = percent_encode_url(target);
  // libcurl would guess a scheme for an address without one; we fetch only what names its own.
  const std::string scheme = scheme_of(address);
  if (scheme != "http" && scheme != "https") {
    // An address of the feed's is the feed's fault; one a host redirected to, the host's.
    error = fail("request to " + target + " failed: " +
                     (scheme.empty() ? "not an absolute address" : "unsupported scheme " + scheme),
                 target == url_ ? FailureKind::bad_feed : FailureKind::host_error);
    return HopEnd::kFailed;
  }
  CURL* h = handle_.get();
  final_url_ = target;
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  sink_ = &on_body;
  const ProxiedTransfer transfer =
      perform_proxied(h, client_.proxies.get(), address, client_.connect_timeout, [this] {
        headers_.clear();
        redirecting_ = false;
        responded_ = false;
        connected_ = false;
        timed_out_ = false;
        stopped_ = false;
        stopped_by_sink_ = false;
        last_transferred_ = 0;
        error_buffer_[0] = '\0';
      });
  sink_ = nullptr;
  const CURLcode code = transfer.code;
  const std::optional<std::string>& proxy = transfer.proxy;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && stopped_by_sink_)) {
    if (proxy && status() == kProxyAuthenticationRequired) {
      failure_ = RequestFailure::kPermanent;
      error = proxy_login_failure(target, *proxy);
      return HopEnd::kFailed;
    }
    if (!redirecting_) return HopEnd::kFinal;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
      error = fail(
          "request to " + target + " failed: cannot follow the redirect to " + headers_["location"],
          FailureKind::host_error);
      return HopEnd::kFailed;
    }
    redirect_to_ = location;
    return HopEnd::kRedirect;
  }
  const std::string what =
      responded_ ? "reading the response from " + target : "request to " + target;
  long connect_status = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  if (stopped_) {
    failure_ = RequestFailure::kStopped;
    error = fail(what + " was interrupted", FailureKind::interrupted);
  } else if (proxy && connect_status == kProxyAuthenticationRequired &&
             (code == CURLE_RECV_ERROR || code == CURLE_PROXY)) {
    // The tunnel for an HTTPS address was refused the login (libcurl ends a refused CONNECT so;
    // a 407 of an earlier round followed by, say, a time-out is no answer to the login).
    failure_ = RequestFailure::kPermanent;
    error = proxy_login_failure(target, *proxy);
  } else if (timed_out_) {
    failure_ = RequestFailure::kTransient;
    error = fail(what + " timed out: nothing received for " + seconds_text(client_.read_timeout),
                 FailureKind::unreachable);
  } else {
    failure_ = failure_of(code);
    // With more than one proxy tried, the message names them all.
    const std::string cause =
        transfer.unreachable.size() > 1 ? unreachable_text(transfer) + ": " : cause_of(code, proxy);
    error = fail(what + " failed: " + cause +
                     (error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code)),
                 FailureKind::unreachable);
  }
  return HopEnd::kFailed;
}

long Request::status() const {
  long status = 0;
  if (handle_) curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Called at the blank line that ends a response's headers.
void Request::end_of_headers() {
  const long code = status();
  if (code < 200) return;  // an interim response; the real one follows
  if (is_redirect_status(code) && headers_.contains("location")) {
    redirecting_ = true;
    return;
  }
  responded_ = true;
}

std::size_t Request::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* request = static_cast<Request*>(self);
  const std::string_view line(data, size * count);
  request->last_activity_ = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    // A new response (after an interim 1xx) starts a new set of headers.
    request->headers_.clear();
  } else if (line == "\r\n" || line == "\n") {
    request->end_of_headers();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    request->headers_[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * count;
}

std::size_t Request::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* request = static_cast<Request*>(self);
  request->last_activity_ = std::chrono::steady_clock::now();
  // A redirect's own body is not the caller's, nor is a proxy's page asking for a login (only a
  // proxy answers 407).
  if (request->redirecting_ || request->status() == kProxyAuthenticationRequired) {
    return size * count;
  }
  if (request->sink_ != nullptr && *request->sink_ &&
      !(*request->sink_)(std::string_view(data, size * count))) {
    request->stopped_by_sink_ = true;
    return 0;
  }
  return size * count;
}

int Request::on_prereq(void* self, char*, char*, int, int) {
  auto* request = static_cast<Request*>(self);
  request->connected_ = true;
  request->last_activity_ = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

int Request::on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* request = static_cast<Request*>(self);
  if (request->client_.stop.stop_requested()) {
    request->stopped_ = true;
    return 1;
  }
  // Until the connection stands, the connect time-out is the one that applies.
  if (!request->connected_) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (received + sent != request->last_transferred_) {
    request->last_transferred_ = received + sent;
    request->last_activity_ = now;
    return 0;
  }
  if (now - request->last_activity_ > request->client_.read_timeout) {
    request->timed_out_ = true;
    return 1;
  }
  return 0;
}

}  // namespace fetchwell
