// The hidden window labelled "TRACER_WINDOW": tracking addresses are visited in it, so the
// installer page runs undisturbed. It is never shown, and its view has a content manager of its
// own with no message handler, so pages loaded in it cannot reach any command.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell::shell {

// Where the tracer starts: a port no browser engine will connect to, under the reserved
// local-host domain, so the first load fails at once without touching the network.
inline constexpr std::string_view kTracerPlaceholderUri = "http://tracer.localhost:1/";

class TracerWindow {
 public:
  // Creates the hidden window on `uri`, which must be an absolute address.
  static Result<std::unique_ptr<TracerWindow>> create(WebKitWebContext* context,
                                                      std::string_view uri);
  ~TracerWindow();
  TracerWindow(const TracerWindow&) = delete;
  TracerWindow& operator=(const TracerWindow&) = delete;

  // Runs `script`, a navigation to a tracking address, in the tracer's page without waiting for
  // it. Each visit is the report of a milestone, so a visit is not abandoned before its host has
  // answered (or the load failed): a script that arrives earlier is held and runs then, in turn
  // with the others held (at most kMaxHeld, the oldest dropped past that). A fast installation
  // reaches its last stages within a millisecond, and each is a milestone of its own.
  void visit(const std::string& script);

 private:
  TracerWindow() = default;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_visit_timeout(gpointer self);
  void start(const std::string& script);
  // The current visit has reached its host or failed: the held script runs, if any.
  void visit_ended();

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string placeholder_;           // the page loaded first, before any visit
  bool placeholder_pending_ = false;  // its load has neither committed nor failed yet
  bool visiting_ = false;
  static constexpr std::size_t kMaxHeld = 16;
  std::deque<std::string> held_;  // in arrival order
  guint timeout_ = 0;
};

}  // namespace fetchwell::shell
