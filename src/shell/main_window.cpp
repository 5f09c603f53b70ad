#include "shell/main_window.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/identity.h"
#include "core/log.h"
#include "shell/asset_scheme.h"
#include "shell/page_zoom.h"

namespace fetchwell::shell {

namespace {

// The colon belongs to the prefix, so a longer scheme that merely starts with the same letters
// does not match. A null address counts as foreign.
bool is_app_uri(const char* uri) {
  const std::string prefix = std::string(kAppScheme) + ":";
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

// The room a window may take on the monitor it is (or will be) shown on.
GdkRectangle work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  // A window that is not realized yet has no GdkWindow, so the primary monitor stands in. A
  // display may name no primary, hence the fall back to monitor 0.
  GdkWindow* shown = gtk_widget_get_window(window);
  GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown)
                                         : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  // With no monitor at all the area stays at G_MAXINT, which in practice means no limit for
  // set_page_size.
  GdkRectangle area{0, 0, G_MAXINT, G_MAXINT};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(WebKitWebContext* context,
                                                       WebKitUserContentManager* content,
                                                       const std::string& uri, bool debug,
                                                       Hooks hooks) {
  std::unique_ptr<MainWindow> self(new MainWindow(std::move(hooks)));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return fail("cannot create the main window");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // self does not own the window yet, so its destructor would skip it; it has to be destroyed by
  // hand here.
  if (view == nullptr) {
    gtk_widget_destroy(window);
    return fail("cannot create the main window's web view");
  }
  self->window_ = window;
  self->view_ = view;

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, debug);
  // The page is mostly still: drawn in software it looks the same and costs a fraction of the
  // CPU that compositing it on a machine without a usable GPU takes.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  gtk_window_set_title(GTK_WINDOW(window), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kMainWidth, kMainHeight);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // The container takes over the view's floating reference, so destroying the window also lets go
  // of the view.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The handlers keep a raw pointer to the heap object, which stays put when the unique_ptr is
  // moved to the caller. They are connected before the load starts, so the first navigation passes
  // the policy check too and its commit reaches document_replaced.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());

  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  // GTK allocates no size to the child of a window that is not shown; this gives the page its real
  // size to lay out in.
  GtkAllocation size{0, 0, kMainWidth, kMainHeight};
  gtk_widget_size_allocate(GTK_WIDGET(view), &size);
  return self;
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // Disconnecting first keeps on_destroy from being called on an object that is already being
    // torn down.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void MainWindow::show() {
  if (window_ == nullptr || shown_) return;
  // Never reset, so is_shown stays true after the window is closed, and a second show does
  // nothing.
  shown_ = true;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::set_page_size(int width, int height) {
  if (window_ == nullptr) return;
  // The window holds only the view, so its content size is the page's size, drawn at the
  // view's zoom. A window larger than the screen would hide the page's lower part; the page
  // makes do with less height (its banner gives way first). GTK pins a non-resizable window to
  // the size it is given.
  const double zoom = page_zoom(window_);
  const GdkRectangle area = work_area(window_);
  // At 120 dpi the zoom is 1.25, so a page of 586×380 asks for 733×475 (732.5 rounds up). A page
  // height of 700 gives 875, which a work area 768 high cuts to 768. The inner max keeps the upper
  // bound at 1 or more, because std::clamp is undefined when its bounds cross.
  const int scaled_width = static_cast<int>(std::lround(width * zoom));
  const int scaled_height = static_cast<int>(std::lround(height * zoom));
  GtkAllocation size{0, 0, std::clamp(scaled_width, 1, std::max(area.width, 1)),
                     std::clamp(scaled_height, 1, std::max(area.height, 1))};
  gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
  if (!shown_) gtk_widget_size_allocate(GTK_WIDGET(view_), &size);
}

void MainWindow::close() {
  if (window_ == nullptr) return;
  // Destroying the window directly emits no delete-event, so the close_requested hook is not
  // asked.
  gtk_widget_destroy(window_);  // on_destroy forgets the pointers
}

bool MainWindow::evaluate(const std::string& script, std::function<void()> done) {
  if (view_ == nullptr) return false;
  GAsyncReadyCallback callback = nullptr;
  gpointer data = nullptr;
  if (done) {
    // WebKit passes back a single pointer, so the function travels in a heap copy that this
    // callback owns and frees. A failed script yields a null value, and done still runs.
    callback = [](GObject* view, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
      JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
      if (value != nullptr) g_object_unref(value);
      (*done)();
    };
    data = new std::function<void()>(std::move(done));
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, callback, data);
  return true;
}

// TRUE stops GTK's default handling, which would destroy the window. Without a hook, or when the
// hook declines, the window closes.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const bool taken = self->hooks_.close_requested && self->hooks_.close_requested();
  if (taken) log::get(log::kMain)->debug("close request handed to the page");
  return taken ? TRUE : FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  // A request for a new window is refused whatever its address. TRUE tells WebKit that the
  // decision has been made here, while FALSE leaves it to the default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The bridge trusts whatever runs in this view, so nothing but our own page may run in it.
  if (is_app_uri(uri)) return FALSE;
  log::get(log::kMain)
      ->warn("refused to navigate the main window to {}", log::quoted(uri ? uri : ""));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Commit is the moment the new document takes over; before it the old one is still live and its
  // subscriptions still count.
  if (event == WEBKIT_LOAD_COMMITTED && self->hooks_.document_replaced) {
    self->hooks_.document_replaced();
  }
}

}  // namespace fetchwell::shell
