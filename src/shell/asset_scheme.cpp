#include "shell/asset_scheme.h"

#include "core/log.h"

namespace fetchwell::shell {

namespace {

void answer(WebKitURISchemeRequest* request, guint status, const char* reason,
            std::string_view content_type, std::string body) {
  const auto size = static_cast<gint64>(body.size());
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so the page's own fetches see the type like any HTTP answer.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const auto path = decode_request_path(raw_path == nullptr ? "" : raw_path);
  const Asset* asset = path ? find_asset(*table, *path) : nullptr;
  if (asset == nullptr) {
    log::get(log::kMain)
        ->warn("embedded file not found: {}", log::quoted(raw_path ? raw_path : ""));
    answer(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  auto content = decompress(*asset);
  if (!content) {
    log::get(log::kMain)->error("{}", content.error());
    answer(request, 500, "Internal Server Error", "text/plain", content.error());
    return;
  }
  log::get(log::kMain)->debug("serving {}", asset->path);
  answer(request, 200, "OK", asset->content_type, std::move(content).value());
}

}  // namespace

std::string app_uri(std::string_view path) {
  return std::string(kAppScheme) + "://app" + std::string(path);
}

void register_asset_scheme(WebKitWebContext* context, AssetTable table) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new AssetTable(table),
      [](gpointer data) { delete static_cast<AssetTable*>(data); });
  // Module scripts are fetched in CORS mode; a secure, CORS-enabled scheme lets the page load its
  // own modules and fonts from itself.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace fetchwell::shell
