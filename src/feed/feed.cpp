#include "feed/feed.h"

#include <map>
#include <mutex>

#include "core/log.h"
#include "feed/feed_document.h"
#include "feed/feed_signature.h"
#include "feed/text_decoding.h"
#include "net/http_request.h"
#include "net/http_status.h"
#include "net/sign_in_page.h"
#include "net/url.h"

namespace fetchwell {

namespace {

// Parsed feeds by the address they were asked for; filled by every successful parse, never
// emptied. The lock is held only to copy one entry in or out, never during a request.
struct ConfigMap {
  std::mutex mutex;
  std::map<std::string, Config> feeds;
};

ConfigMap& config_map() {
  static ConfigMap CONFIG_MAP;
  return CONFIG_MAP;
}

void store_config(const std::string& url, const Config& config) {
  ConfigMap& map = config_map();
  std::lock_guard lock(map.mutex);
  map.feeds.insert_or_assign(url, config);
}

struct FeedBody {
  std::string bytes;
  std::string content_type;
};

struct Fetched {
  Result<FeedBody> body;
  bool responded = false;  // false: the request could not be sent or got no response
  bool transient = false;  // waiting may end the failure: asking again later may go better
  std::optional<std::chrono::milliseconds> requested{};  // the pause the host asked for
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// The body of `url` up to `max_bytes`; `what` names it in the error when it is larger.
Fetched fetch(const HttpClient& client, const std::string& url, std::size_t max_bytes,
              const std::string& what) {
  Request request(client, url);
  FeedBody body;
  bool too_large = false;
  auto status = request.perform([&](std::string_view chunk) {
    // An error page is not a feed: it is neither read nor parsed.
    if (!is_success(request.status())) return false;
    if (chunk.size() > max_bytes - body.bytes.size()) {
      too_large = true;
      return false;
    }
    body.bytes.append(chunk);
    return true;
  });
  if (!status) {
    const RequestFailure failure = request.failure();
    return {status.failure(), request.responded(),
            failure == RequestFailure::kRefused || failure == RequestFailure::kTransient};
  }
  if (is_sign_in_answer(status.value(), request.headers(), body.bytes)) {
    return {sign_in_failure(request, "the " + what), true};
  }
  if (!is_success(status.value())) {
    Fetched answer{fail(url + " answered " + status_text(status.value()), FailureKind::host_error),
                   true, is_transient_status(status.value())};
    const auto after = request.headers().find("retry-after");
    if ((status.value() == 429 || status.value() == 503) && after != request.headers().end()) {
      answer.requested = requested_pause(after->second, std::chrono::system_clock::now());
    }
    return answer;
  }
  if (too_large) {
    return {fail("the " + what + " at " + url + " is larger than " + std::to_string(max_bytes) +
                     " bytes",
                 FailureKind::bad_feed),
            true};
  }
  if (auto type = request.headers().find("content-type"); type != request.headers().end()) {
    body.content_type = type->second;
  }
  return {std::move(body), true};
}

// `fetch`, asked again after trouble that waiting may end, as a piece of an archive is: after a
// backoff pause (at least what the host asked for) until the host has failed for the outage
// limit. A host that asks for a pause past that fails at once. Only a host that answers (busy,
// "try later", or a body broken off) is waited out: one that gives no response at all is the
// fallback's to replace, as before.
Fetched fetch_patiently(const HttpClient& client, const std::string& url, std::size_t max_bytes,
                        const std::string& what, const FeedSettings& settings) {
  using Clock = std::chrono::steady_clock;
  const auto logger = log::get(log::kParser);
  Backoff backoff(settings.backoff);
  const Clock::time_point deadline = Clock::now() + settings.outage_limit;
  while (true) {
    Fetched fetched = fetch(client, url, max_bytes, what);
    if (fetched.body || !fetched.transient || !fetched.responded) return fetched;
    if (client.stop.stop_requested()) return fetched;
    const auto now = Clock::now();
    if (now >= deadline) return fetched;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (fetched.requested && *fetched.requested > left) {
      fetched.body =
          fail(past_time_out(fetched.body.error(), *fetched.requested, settings.outage_limit),
               fetched.body.kind());
      return fetched;
    }
    const auto pause = std::min(backoff.next(fetched.requested), left);
    logger->info("{}: {}; asking again in {}", log::escaped(url),
                 log::escaped(fetched.body.error()), pause_text(pause));
    if (fetched.requested && settings.on_wait) settings.on_wait(pause);
    if (!pause_until(Clock::now() + pause, client.stop)) {
      fetched.body = fail("reading " + url + " was interrupted", FailureKind::interrupted);
      return fetched;
    }
  }
}

// The feed's exact bytes as they arrived against the signature published beside it.
Result<void> check_signature(const HttpClient& client, const std::string& url,
                             std::string_view feed_bytes, const FeedSettings& settings) {
  const std::string location = signature_address(url);
  Fetched signature =
      fetch_patiently(client, location, kMaxSignatureFileBytes, "signature", settings);
  if (!signature.body) {
    // A signature the host does not have is a missing one; one that could not be fetched is not.
    const FailureKind kind = signature.responded ? FailureKind::untrusted : signature.body.kind();
    return fail("no signature for " + url + ": " + signature.body.error(), kind);
  }
  auto verified =
      verify_feed_signature(settings.public_key, feed_bytes, signature.body->bytes, url);
  if (!verified) return verified;
  log::get(log::kParser)->info("signature of {} verified", log::escaped(url));
  return {};
}

struct Read {
  Result<Config> document;  // as written: relative addresses stay relative
  // The failure sends us to the fallback: no response arrived, a sign-in page answered in the
  // feed's place, or the feed is not signed by the installer's key. Any other answer is this
  // feed's answer, and a proxy that refuses our login refuses it for the fallback too.
  bool try_fallback = false;
};

// One feed location's document: fetched, its signature checked, decoded and parsed. An unsigned
// document is never parsed.
Read read_feed(const HttpClient& client, const std::string& url, const FeedSettings& settings) {
  Fetched fetched = fetch_patiently(client, url, kMaxFeedBytes, "feed", settings);
  if (!fetched.body) {
    const FailureKind kind = fetched.body.kind();
    const bool elsewhere =
        kind == FailureKind::sign_in || (!fetched.responded && kind != FailureKind::proxy_login);
    return {fetched.body.failure(), elsewhere};
  }
  const FeedBody& body = fetched.body.value();
  if (!settings.public_key.empty()) {
    auto verified = check_signature(client, url, body.bytes, settings);
    if (!verified) return {verified.failure(), true};
  }
  return {parse_config_document(decode_text(body.bytes, body.content_type))};
}

// The feed location when it is absolute, else the fallback, else the placeholder; the fallback
// serves as the base only when the feed location is not absolute, even if it served the document.
Result<std::string> base_for(const std::string& url, const std::string& fallback_url) {
  if (is_absolute_url(url)) return url;
  if (fallback_url.empty()) return std::string(kPlaceholderBaseUrl);
  if (is_absolute_url(fallback_url)) return fallback_url;
  return fail("no base for the feed's relative addresses: neither " + url + " nor " + fallback_url +
                  " is an absolute address",
              FailureKind::bad_feed);
}

}  // namespace

Result<Config> normalise_config(Config config, const std::string& base) {
  if (config.files.empty()) {
    return fail("the feed names no application archive: `files` is empty", FailureKind::bad_feed);
  }
  FileEntry& main = config.files.front();
  auto main_url = convert_to_absolute_url(base, main.url);
  if (!main_url) return fail(main_url.error(), FailureKind::bad_feed);
  main.url = std::move(main_url.value());
  config.componments.push_back(
      Component{std::string(kInstallerRole), config.version, main.url, main.sha512, main.size});
  for (Component& component : config.componments) {
    auto url = convert_to_absolute_url(base, component.url);
    if (!url) return fail(url.error(), FailureKind::bad_feed);
    component.url = std::move(url.value());
  }
  return config;
}

Result<Config> parse_yml(const HttpClient& client, const std::string& url,
                         const std::string& fallback_url, const FeedSettings& settings) {
  const auto logger = log::get(log::kParser);
  logger->info("start get feed info from {}", log::escaped(url));
  Read read = read_feed(client, url, settings);
  // An error status or a broken body is this feed's answer: only a request that got no response,
  // or a feed without the installer's signature, goes to the fallback.
  if (!read.document && read.try_fallback && !fallback_url.empty()) {
    logger->warn("{}", log::escaped(read.document.error()));
    logger->info("try to use {}", log::escaped(fallback_url));
    Read fallback = read_feed(client, fallback_url, settings);
    if (!fallback.document) {
      // A feed that could not be reached says least about the release: whatever the other one
      // answered (a refused signature above all) is what the failure is.
      const FailureKind kind = read.document.kind() == FailureKind::unreachable
                                   ? fallback.document.kind()
                                   : read.document.kind();
      return fail(read.document.error() + "; the fallback " + fallback_url +
                      " failed too: " + fallback.document.error(),
                  kind);
    }
    read = std::move(fallback);
  }
  if (!read.document) return read.document.failure();
  auto base = base_for(url, fallback_url);
  if (!base) return base.failure();
  auto config = normalise_config(std::move(read.document.value()), base.value());
  if (!config) return config.failure();
  // "verison": the log line support desks search for, spelt so on purpose.
  logger->info("parse {} finish, verison {}, component count {}", log::escaped(url),
               log::escaped(config.value().version), config.value().componments.size());
  store_config(url, config.value());
  return config;
}

std::optional<Config> get_config_from_map(const std::string& url) {
  ConfigMap& map = config_map();
  std::lock_guard lock(map.mutex);
  const auto found = map.feeds.find(url);
  if (found == map.feeds.end()) return std::nullopt;
  return found->second;
}

Result<Component> get_alternate_component(const HttpClient& client,
                                          const std::string& alternate_url, const std::string& role,
                                          const FeedSettings& settings) {
  if (!get_config_from_map(alternate_url)) {
    // The result is not used directly: the cache holds it now.
    if (auto parsed = parse_yml(client, alternate_url, "", settings); !parsed) {
      log::get(log::kParser)->warn("{}", log::escaped(parsed.error()));
      return fail("get yml info failure");
    }
  }
  const auto config = get_config_from_map(alternate_url);
  if (!config) return fail("not found");
  for (const Component& component : config->componments) {
    if (component.role == role) {
      log::get(log::kParser)
          ->info("found alternate component {}, md5 {}", log::escaped(component.role),
                 log::escaped(component.md5));
      return component;
    }
  }
  return fail("not found");
}

}  // namespace fetchwell
