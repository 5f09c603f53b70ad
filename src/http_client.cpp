#include "http_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "utf8.h"

namespace fetchwell {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> first_env(const char* upper, const char* lower) {
  if (auto value = env_text(upper)) return value;
  return env_text(lower);
}

// A proxy address: scheme (http, https or socks), a host, an optional port and credentials, and
// nothing after the authority but "/".
Result<void> check_proxy(const std::string& name, const std::string& value) {
  const auto bad = [&](const std::string& why) {
    return fail("invalid proxy address in " + name + " (" + value + "): " + why);
  };
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return bad("not an absolute address");
  }
  const auto part = [&](CURLUPart which) -> std::string {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return "";
    std::string out = text;
    curl_free(text);
    return out;
  };
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  const std::string scheme = part(CURLUPART_SCHEME);
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes)) {
    return bad("unsupported scheme");
  }
  if (part(CURLUPART_HOST).empty()) return bad("no host");
  const std::string path = part(CURLUPART_PATH);
  if (!path.empty() && path != "/") return bad("a path is not allowed");
  if (!part(CURLUPART_QUERY).empty() || !part(CURLUPART_FRAGMENT).empty()) {
    return bad("a query is not allowed");
  }
  return {};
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

bool starts_with_scheme(const std::string& url, std::string_view scheme) {
  return url.size() > scheme.size() && lower(url.substr(0, scheme.size())) == scheme &&
         url[scheme.size()] == ':';
}

}  // namespace

Result<HttpClient> create_http_client() {
  global_init();
  HttpClient client;
  client.http_proxy = first_env("HTTP_PROXY", "http_proxy");
  client.https_proxy = first_env("HTTPS_PROXY", "https_proxy");
  if (client.http_proxy) {
    if (auto checked = check_proxy("HTTP_PROXY", *client.http_proxy); !checked) {
      return fail(checked.error());
    }
  }
  if (client.https_proxy) {
    if (auto checked = check_proxy("HTTPS_PROXY", *client.https_proxy); !checked) {
      return fail(checked.error());
    }
  }
  return client;
}

Request::Request(const HttpClient& client, std::string url)
    : handle_(curl_easy_init()), url_(std::move(url)), read_timeout_(client.read_timeout) {
  global_init();
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, client.max_redirects);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Ranges pay only when each travels on its own connection: no HTTP/2 multiplexing, no reuse.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // With either proxy set, each scheme gets its own or none, and the environment is not
  // consulted again; with neither, libcurl's own discovery (the environment) stays on.
  if (client.http_proxy || client.https_proxy) {
    const std::optional<std::string>& proxy =
        starts_with_scheme(url_, "https") ? client.https_proxy : client.http_proxy;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Request::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Request::on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Request::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
}

void Request::add_header(const std::string& line) {
  header_list_.reset(curl_slist_append(header_list_.release(), line.c_str()));
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, header_list_.get());
}

Result<long> Request::perform(const BodySink& on_body) {
  sink_ = &on_body;
  headers_.clear();
  last_activity_ = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(handle_.get());
  sink_ = nullptr;
  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && stopped_by_sink_)) return status;
  if (timed_out_) {
    return fail("operation timed out: no data received for " +
                std::to_string(read_timeout_.count()) + " ms from " + url_);
  }
  std::string detail = error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code);
  return fail("error sending request for url (" + url_ + "): " + detail);
}

std::size_t Request::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* request = static_cast<Request*>(self);
  const std::string_view line(data, size * count);
  request->last_activity_ = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx) starts a new set of headers.
    request->headers_.clear();
    request->responded_ = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    request->headers_[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * count;
}

std::size_t Request::on_write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* request = static_cast<Request*>(self);
  request->last_activity_ = std::chrono::steady_clock::now();
  if (request->sink_ != nullptr && *request->sink_ &&
      !(*request->sink_)(std::string_view(data, size * count))) {
    request->stopped_by_sink_ = true;
    return 0;
  }
  return size * count;
}

int Request::on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* request = static_cast<Request*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (received + sent != request->last_received_) {
    request->last_received_ = received + sent;
    request->last_activity_ = now;
    return 0;
  }
  if (now - request->last_activity_ > request->read_timeout_) {
    request->timed_out_ = true;
    return 1;
  }
  return 0;
}

Result<HttpResponse> http_get(const HttpClient& client, const std::string& url) {
  Request request(client, url);
  HttpResponse response;
  auto status = request.perform([&](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  });
  if (!status) return fail(status.error());
  response.status = status.value();
  response.headers = request.headers();
  return response;
}

}  // namespace fetchwell
