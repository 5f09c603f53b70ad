#include "shell/tracer_window.h"

#include <glib.h>

#include <utility>

namespace fetchwell::shell {

namespace {

// How long a visit may take to reach its host before a held one replaces it.
constexpr guint kVisitPatienceMs = 5000;

}  // namespace

Result<std::unique_ptr<TracerWindow>> TracerWindow::create(WebKitWebContext* context,
                                                           std::string_view uri) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return fail("invalid tracer address " + text);
  g_uri_unref(parsed);

  std::unique_ptr<TracerWindow> self(new TracerWindow());
  self->placeholder_ = text;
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
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(self->view_, "load-failed", G_CALLBACK(on_load_failed), self.get());
  // The placeholder's load counts as a visit: a first milestone started while it was under way
  // would be ended by its commit before the milestone's request left.
  self->visiting_ = true;
  self->placeholder_pending_ = true;
  self->timeout_ = g_timeout_add(kVisitPatienceMs, on_visit_timeout, self.get());
  webkit_web_view_load_uri(self->view_, text.c_str());
  return self;
}

TracerWindow::~TracerWindow() {
  if (timeout_ != 0) g_source_remove(timeout_);
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void TracerWindow::visit(const std::string& script) {
  if (visiting_) {
    if (held_.size() >= kMaxHeld) held_.pop_front();
    held_.push_back(script);
    return;
  }
  start(script);
}

void TracerWindow::start(const std::string& script) {
  visiting_ = true;
  // A script that starts no load must not hold back every later visit.
  timeout_ = g_timeout_add(kVisitPatienceMs, on_visit_timeout, this);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void TracerWindow::visit_ended() {
  if (!visiting_) return;
  visiting_ = false;
  if (timeout_ != 0) g_source_remove(timeout_);
  timeout_ = 0;
  if (held_.empty()) return;
  const std::string next = std::move(held_.front());
  held_.pop_front();
  start(next);
}

void TracerWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* tracer = static_cast<TracerWindow*>(self);
  // The placeholder committing late, once a visit is under way, is not that visit's answer.
  const char* uri = webkit_web_view_get_uri(view);
  if (!tracer->placeholder_pending_ && uri != nullptr && tracer->placeholder_ == uri) return;
  // Committed: the host has answered the visit.
  tracer->placeholder_pending_ = false;
  tracer->visit_ended();
}

gboolean TracerWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                      gpointer self) {
  auto* tracer = static_cast<TracerWindow*>(self);
  // A cancelled load is the one a newer navigation replaced, not the current visit; the
  // placeholder's refusal ends its own visit, never a later one (it can arrive after the first
  // visit's script has left, once the patience ran out).
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
  if (tracer->placeholder_ != uri) {
    tracer->visit_ended();
  } else if (tracer->placeholder_pending_) {
    tracer->placeholder_pending_ = false;
    tracer->visit_ended();
  }
  // Handled: no stock error page, whose load would commit later, while the next visit is under
  // way, and end that visit before its request left.
  return TRUE;
}

gboolean TracerWindow::on_visit_timeout(gpointer self) {
  auto* tracer = static_cast<TracerWindow*>(self);
  tracer->timeout_ = 0;
  tracer->placeholder_pending_ = false;
  tracer->visit_ended();
  return G_SOURCE_REMOVE;
}

}  // namespace fetchwell::shell
