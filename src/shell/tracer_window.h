// The hidden window labelled "TRACER_WINDOW": tracking addresses are visited in it, so the
// installer page runs undisturbed. It is never shown, and its view has a content manager of its
// own with no message handler, so pages loaded in it cannot reach any command.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "result.h"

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

  // Runs `script` in the tracer's current page without waiting for it.
  void evaluate(const std::string& script);

 private:
  TracerWindow() = default;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace fetchwell::shell
