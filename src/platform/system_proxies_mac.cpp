// The system's proxy settings on macOS: CFNetwork's copy of the network settings, the proxies
// it names for an address, and PAC scripts run through CFNetwork's own runner on a private
// run-loop mode with a time limit. Built on Apple only; Linux has system_proxies_gio.cpp.
#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "core/log.h"
#include "platform/system_proxies.h"

namespace fetchwell {

namespace {

// How long a PAC script may take to be fetched and run for one address.
constexpr CFTimeInterval kPacLimit = 5.0;

template <typename T>
struct CfOwned {
  explicit CfOwned(T ref = nullptr) : ref(ref) {}
  ~CfOwned() {
    if (ref != nullptr) CFRelease(ref);
  }
  CfOwned(const CfOwned&) = delete;
  CfOwned& operator=(const CfOwned&) = delete;
  T ref;
};

std::string text_of(CFStringRef text) {
  if (text == nullptr) return "";
  const CFIndex size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(text, out.data(), size, kCFStringEncodingUTF8)) return "";
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string url_text(CFURLRef url) { return url ? text_of(CFURLGetString(url)) : ""; }

struct PacResult {
  CFArrayRef proxies = nullptr;  // retained
  bool done = false;
};

void pac_finished(void* client, CFArrayRef proxies, CFErrorRef) {
  auto* result = static_cast<PacResult*>(client);
  if (proxies != nullptr) result->proxies = static_cast<CFArrayRef>(CFRetain(proxies));
  result->done = true;
  CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs the script of one PAC entry for `target` on this thread's run loop, for kPacLimit at most.
CFArrayRef run_pac(CFDictionaryRef entry, CFURLRef target) {
  PacResult result;
  CFStreamClientContext context = {0, &result, nullptr, nullptr, nullptr};
  CFRunLoopSourceRef source = nullptr;
  const auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
  if (CFEqual(type, kCFProxyTypeAutoConfigurationURL)) {
    const auto script =
        static_cast<CFURLRef>(CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey));
    if (script == nullptr) return nullptr;
    source = CFNetworkExecuteProxyAutoConfigurationURL(script, target, pac_finished, &context);
  } else {
    const auto script = static_cast<CFStringRef>(
        CFDictionaryGetValue(entry, kCFProxyAutoConfigurationJavaScriptKey));
    if (script == nullptr) return nullptr;
    source = CFNetworkExecuteProxyAutoConfigurationScript(script, target, pac_finished, &context);
  }
  if (source == nullptr) return nullptr;
  // A mode of our own, so nothing else scheduled on this thread runs meanwhile.
  const CFStringRef mode = CFSTR("fetchwell.pac");
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, mode);
  CFRunLoopRunInMode(mode, kPacLimit, false);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, mode);
  CFRunLoopSourceInvalidate(source);
  CFRelease(source);
  return result.proxies;
}

// One CFNetwork proxy entry as a URI, or "" for entries of other kinds.
std::string uri_of(CFDictionaryRef entry) {
  const auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
  if (type == nullptr) return "";
  if (CFEqual(type, kCFProxyTypeNone)) return "direct://";
  const char* scheme = CFEqual(type, kCFProxyTypeHTTP)    ? "http"
                       : CFEqual(type, kCFProxyTypeHTTPS) ? "http"  // a proxy for https:// URLs
                       : CFEqual(type, kCFProxyTypeSOCKS) ? "socks5"
                                                          : nullptr;
  if (scheme == nullptr) return "";
  const std::string host =
      text_of(static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyHostNameKey)));
  int port = 0;
  if (const auto number =
          static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCFProxyPortNumberKey))) {
    CFNumberGetValue(number, kCFNumberIntType, &port);
  }
  if (host.empty()) return "";
  return std::string(scheme) + "://" + host + (port > 0 ? ":" + std::to_string(port) : "");
}

class MacProxySettings final : public SystemProxySettings {
 public:
  std::optional<SystemProxies> lookup(const std::string& url) override {
    CfOwned<CFDictionaryRef> settings(CFNetworkCopySystemProxySettings());
    if (settings.ref == nullptr) return std::nullopt;
    CfOwned<CFURLRef> target(
        CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(url.data()),
                             static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8, nullptr));
    if (target.ref == nullptr) return std::nullopt;
    // The exceptions list and "simple host names" are applied here by CFNetwork itself.
    CfOwned<CFArrayRef> entries(CFNetworkCopyProxiesForURL(target.ref, settings.ref));
    if (entries.ref == nullptr) return std::nullopt;
    SystemProxies answer{{}, "system settings"};
    for (CFIndex i = 0; i < CFArrayGetCount(entries.ref); ++i) {
      const auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries.ref, i));
      const auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
      if (type != nullptr && (CFEqual(type, kCFProxyTypeAutoConfigurationURL) ||
                              CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript))) {
        const std::string script = url_text(
            static_cast<CFURLRef>(CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey)));
        CfOwned<CFArrayRef> found(run_pac(entry, target.ref));
        if (found.ref == nullptr) {
          log::get(log::kMain)
              ->warn("the proxy auto-configuration script {} gave no answer", log::escaped(script));
          continue;
        }
        answer.source = script.empty() ? "PAC script" : "PAC " + script;
        for (CFIndex j = 0; j < CFArrayGetCount(found.ref); ++j) {
          const std::string uri =
              uri_of(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(found.ref, j)));
          if (!uri.empty()) answer.uris.push_back(uri);
        }
        continue;
      }
      if (const std::string uri = uri_of(entry); !uri.empty()) answer.uris.push_back(uri);
    }
    if (answer.uris.empty()) answer.uris.emplace_back("direct://");
    return answer;
  }
};

}  // namespace

std::unique_ptr<SystemProxySettings> open_system_proxy_settings() {
  return std::make_unique<MacProxySettings>();
}

}  // namespace fetchwell
