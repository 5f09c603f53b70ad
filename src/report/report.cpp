#include "report/report.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/uuid.h"
#include "net/curl_handle.h"
#include "net/proxied_transfer.h"
#include "net/trust_store.h"
#include "report/gzip.h"

namespace fetchwell {

namespace {

constexpr std::string_view kConfigFailed = "Failed to get bug report config";
constexpr int kMaxRedirects = 10;
// Per connection attempt, as the feed and archive requests have it.
constexpr std::chrono::milliseconds kConnectTimeout{30000};

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

std::string identifier_of(const std::string& app_id) { return app_id + ".installer"; }

// application/x-www-form-urlencoded: unreserved bytes stay, a space becomes "+".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A client with the library's defaults: no user agent of ours, plain HTTP(S) only.
CurlHandle new_client(char* error_buffer) {
  CurlHandle curl(new_curl_handle());
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
  use_system_trust_store(curl.get());
  return curl;
}

Error transport_error(CURLcode code, const char* error_buffer) {
  if (error_buffer[0] != '\0') return fail(error_buffer);
  return fail(curl_easy_strerror(code));
}

long status_of(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Sends the request set up on `curl` to `url`, following up to ten redirects one hop at a time
// so that each hop takes the proxy of its own scheme. `new_hop` runs before every hop. A 301,
// 302 or 303 turns a form post into a plain GET, as libcurl's own following does.
Result<void> perform_following(CURL* curl, std::string url, const char* error_buffer,
                               const std::function<void()>& new_hop) {
  const std::shared_ptr<ProxyResolver> proxies = run_proxy_resolver();
  if (const auto& error = proxies->environment_error()) return *error;
  for (int redirects = 0;; ++redirects) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const ProxiedTransfer transfer =
        perform_proxied(curl, proxies.get(), url, kConnectTimeout, new_hop);
    const CURLcode code = transfer.code;
    if (code != CURLE_OK) {
      const Error error = transport_error(code, error_buffer);
      if (transfer.unreachable.size() > 1)
        return fail(unreachable_text(transfer) + ": " + error.text);
      return error;
    }
    const long status = status_of(curl);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location == nullptr) return {};
    if (redirects == kMaxRedirects) {
      return fail("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    }
    url = location;
    if (status <= 303) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
}

// Decodes the configuration answer; nothing unless both fields are there and of their types.
Result<std::pair<std::uint32_t, std::string>> decode_config(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("invalid bug report config");
  const auto version = json.find("version");
  const auto server_url = json.find("server_url");
  if (version == json.end() || !version->is_number_integer() || server_url == json.end() ||
      !server_url->is_string()) {
    return fail("invalid bug report config");
  }
  // Negative numbers and numbers beyond 32 bits are decoding errors, not other versions.
  if (!version->is_number_unsigned() ||
      version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("invalid bug report config");
  }
  return std::pair{version->get<std::uint32_t>(), server_url->get<std::string>()};
}

void add_text_part(curl_mime* form, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, name);
  curl_mime_data(part, value.data(), value.size());
}

}  // namespace

Result<std::string> get_bug_report_config(const ReportSettings& settings, const std::string& app_id,
                                          const std::string& version) {
  auto logger = log::get(log::kReport);
  const std::string identifier = identifier_of(app_id);
  logger->info("start get bug report config, {}, {}", identifier, version);

  std::string url = settings.config_url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  // "versionNubmer" is the key the report service reads, spelt so on purpose.
  url += "appIdentifier=" + form_encode(identifier) + "&versionNubmer=" + form_encode(version) +
         "&reqType=getconfig";

  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = new_client(error_buffer);
  if (!curl) return fail("failed to create an HTTP client");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  // A redirect's own body is not the answer.
  auto sent = perform_following(curl.get(), url, error_buffer, [&] { body.clear(); });
  if (!sent) return sent.failure();

  const long status = status_of(curl.get());
  if (status < 200 || status > 299) {
    logger->info("{}", kConfigFailed);
    return fail(std::string(kConfigFailed));
  }
  auto config = decode_config(body);
  if (!config) return config.failure();
  if (config->first != 2 || config->second.empty()) {
    logger->info("{}", kConfigFailed);
    return fail(std::string(kConfigFailed));
  }
  return config->second;
}

Result<void> report_error_to_server(const ReportSettings& settings, const std::string& server_url,
                                    const std::string& app_id, const std::string& name,
                                    const std::string& version) {
  auto logger = log::get(log::kReport);
  const std::string identifier = identifier_of(app_id);
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = new_client(error_buffer);
  if (!curl) return fail("failed to create an HTTP client");

  // The same function the logger asks, so the report reads the file the log is written to.
  const auto log_path = log_file(settings.platform, identifier, name + " Installer");
  if (!log_path) return {};
  logger->info("log path is {}", log::quoted(log_path->string()));
  struct stat status {};
  if (::stat(log_path->c_str(), &status) != 0) return {};
  auto compressed = compress_file_to_bytes(*log_path);
  if (!compressed) return {};

  std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(curl.get()));
  add_text_part(form.get(), "app_id", identifier);
  add_text_part(form.get(), "app_detail_name", name);
  add_text_part(form.get(), "app_version", version);
  add_text_part(form.get(), "email", settings.email);
  add_text_part(form.get(), "error_code", "9999");
  add_text_part(form.get(), "os_type", "mac");
  add_text_part(form.get(), "guid", new_uuid_v4());
  add_text_part(form.get(), "uid", "00:00:00:00:00:00");
  curl_mimepart* file = curl_mime_addpart(form.get());
  curl_mime_name(file, "upload1");
  curl_mime_data(file, compressed->data(), compressed->size());
  // The name says zip, the content is one gzip stream: the service expects exactly that.
  curl_mime_filename(file, (identifier + "-mac.zip").c_str());

  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(settings.upload_timeout.count()));
  auto sent = perform_following(curl.get(), server_url, error_buffer, [] {});
  if (!sent) return sent.failure();

  const long answer = status_of(curl.get());
  if (answer >= 200 && answer <= 299) {
    logger->info("report data sent successfully!");
  } else {
    logger->info("Failed to send form data: {}", answer);
  }
  return {};
}

}  // namespace fetchwell
