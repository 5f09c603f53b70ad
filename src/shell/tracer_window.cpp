#include "shell/tracer_window.h"

#include <glib.h>

namespace fetchwell::shell {

Result<std::unique_ptr<TracerWindow>> TracerWindow::create(WebKitWebContext* context,
                                                           std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return fail("invalid tracer address " + text);
  g_uri_unref(parsed);

  std::unique_ptr<TracerWindow> self(new TracerWindow());
  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (self->window_ == nullptr) return fail("cannot create the tracer window");
  // A content manager of its own: the main view's message handler must not exist here.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (self->view_ == nullptr) return fail("cannot create the tracer window's web view");
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  // Shown children of a never-shown window: the view lays out and runs, nothing is mapped.
  gtk_widget_show(GTK_WIDGET(self->view_));
  webkit_web_view_load_uri(self->view_, text.c_str());
  return self;
}

TracerWindow::~TracerWindow() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void TracerWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace fetchwell::shell
