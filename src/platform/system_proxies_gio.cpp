// The system's proxy settings on Linux: GIO's default proxy resolver, which glib-networking
// provides (GNOME's settings when the desktop is GNOME, else libproxy's sources). WebKitGTK's
// default proxy mode asks the same resolver, so the web view and our requests cannot disagree.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "platform/system_proxies.h"

namespace fetchwell {

namespace {

constexpr const char* kGnomeSchema = "org.gnome.system.proxy";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

std::string owned_text(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// GNOME's proxy settings, when the resolver that reads them is the one in charge. The type name
// is the one glib-networking gives its GNOME resolver; no header of its own says it.
GOwned<GSettings> gnome_settings(GProxyResolver* resolver) {
  if (std::strcmp(G_OBJECT_TYPE_NAME(resolver), "GProxyResolverGnome") != 0) return nullptr;
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  if (schemas == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(schemas, kGnomeSchema, TRUE);
  if (schema == nullptr) return nullptr;
  g_settings_schema_unref(schema);
  return GOwned<GSettings>(g_settings_new(kGnomeSchema));
}

// Whether a session bus is there to be reached without starting one: glib-networking runs PAC
// scripts in a helper it starts through the bus, and without a bus GLib would try to launch one
// for the X display, which outlives the program.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime == nullptr || ::stat((std::string(runtime) + "/bus").c_str(), &info) != 0 ||
        !S_ISSOCK(info.st_mode)) {
      return false;
    }
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

// "scheme://[user:password@]host:port" of one of GNOME's manual proxies, or "".
std::string manual_proxy(GSettings* proxy, const char* child, const char* scheme) {
  GOwned<GSettings> settings(g_settings_get_child(proxy, child));
  const std::string host = owned_text(g_settings_get_string(settings.get(), "host"));
  const int port = g_settings_get_int(settings.get(), "port");
  if (host.empty() || port <= 0) return "";
  std::string login;
  if (std::strcmp(child, "http") == 0 &&
      g_settings_get_boolean(settings.get(), "use-authentication")) {
    constexpr const char* kKeep = "!$&'()*+,;=";  // what user information may hold as it is
    const std::string user = owned_text(g_uri_escape_string(
        owned_text(g_settings_get_string(settings.get(), "authentication-user")).c_str(), kKeep,
        FALSE));
    const std::string password = owned_text(g_uri_escape_string(
        owned_text(g_settings_get_string(settings.get(), "authentication-password")).c_str(), kKeep,
        FALSE));
    if (!user.empty()) login = user + ":" + password + "@";
  }
  const bool v6 = host.find(':') != std::string::npos;
  return std::string(scheme) + "://" + login + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

// GNOME's manual settings as a resolver of their own, as its resolver builds them in mode
// "manual": a proxy per scheme, SOCKS for the rest, and the ignore list.
GProxyResolver* manual_resolver(GSettings* proxy) {
  gchar** ignore = g_settings_get_strv(proxy, "ignore-hosts");
  const std::string socks = manual_proxy(proxy, "socks", "socks");
  GProxyResolver* resolver =
      g_simple_proxy_resolver_new(socks.empty() ? nullptr : socks.c_str(), ignore);
  g_strfreev(ignore);
  auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver);
  if (const auto http = manual_proxy(proxy, "http", "http"); !http.empty()) {
    g_simple_proxy_resolver_set_uri_proxy(simple, "http", http.c_str());
  }
  if (const auto https = manual_proxy(proxy, "https", "http"); !https.empty()) {
    g_simple_proxy_resolver_set_uri_proxy(simple, "https", https.c_str());
  }
  return resolver;
}

class GioProxySettings final : public SystemProxySettings {
 public:
  ~GioProxySettings() override {
    if (resolver_ != nullptr) g_object_unref(resolver_);
  }

  std::optional<SystemProxies> lookup(const std::string& url) override {
    std::call_once(opened_, [this] { open(); });
    GError* error = nullptr;
    gchar** uris = g_proxy_resolver_lookup(resolver_, url.c_str(), nullptr, &error);
    if (uris == nullptr) {
      log::get(log::kMain)
          ->warn("the system's proxy settings could not be asked about {}: {}", log::escaped(url),
                 log::escaped(error->message));
      g_clear_error(&error);
      return std::nullopt;
    }
    SystemProxies answer{{}, source_};
    for (gchar** uri = uris; *uri != nullptr; ++uri) answer.uris.emplace_back(*uri);
    g_strfreev(uris);
    return answer;
  }

 private:
  void open() {
    GProxyResolver* system = g_proxy_resolver_get_default();
    source_ = "system settings";
    const GOwned<GSettings> gnome = gnome_settings(system);
    const std::string mode =
        gnome ? owned_text(g_settings_get_string(gnome.get(), "mode")) : std::string();
    if (mode == "auto") {
      const std::string pac = owned_text(g_settings_get_string(gnome.get(), "autoconfig-url"));
      if (!session_bus_reachable()) {
        log::get(log::kMain)
            ->warn(
                "the system's proxy settings name a proxy auto-configuration script ({}), which "
                "needs a session bus, and none is reachable: using the manual proxy settings",
                log::escaped(pac));
        resolver_ = manual_resolver(gnome.get());
        return;
      }
      if (!pac.empty()) source_ = "PAC " + pac;
    }
    resolver_ = G_PROXY_RESOLVER(g_object_ref(system));
  }

  std::once_flag opened_;
  GProxyResolver* resolver_ = nullptr;
  std::string source_;
};

}  // namespace

std::unique_ptr<SystemProxySettings> open_system_proxy_settings() {
  return std::make_unique<GioProxySettings>();
}

}  // namespace fetchwell
