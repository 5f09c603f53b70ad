// The installer's one visible window, labelled "main": 586×380, not resizable by the user,
// centred, titled with the product name, hosting the embedded page in a web view that may not
// navigate away from the app's scheme. Its close button goes to the page while the page listens.
// It starts hidden and is shown once the page has sized it and laid itself out, so it never
// appears blank or at a size it then leaves.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace fetchwell::shell {

inline constexpr int kMainWidth = 586;
inline constexpr int kMainHeight = 380;

class MainWindow {
 public:
  struct Hooks {
    // The close button was pressed; true when the page took the request (the window stays).
    std::function<bool()> close_requested;
    // A new document was committed in the view: subscriptions of the old one are gone.
    std::function<void()> document_replaced;
  };

  // Creates the window, hidden, on `uri`. `content` is this view's own content manager.
  static Result<std::unique_ptr<MainWindow>> create(WebKitWebContext* context,
                                                    WebKitUserContentManager* content,
                                                    const std::string& uri, bool debug,
                                                    Hooks hooks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // False once the window has been closed.
  bool is_open() const { return window_ != nullptr; }
  bool is_shown() const { return shown_; }
  // Shows the window, centred, and gives it the focus.
  void show();
  // Sets the size of the page's area (the window has nothing else in it) to `width` × `height`
  // of the page's pixels, as far as the screen has room.
  void set_page_size(int width, int height);
  // Closes the window without asking the page.
  void close();
  // Runs `script` in the page without waiting for it. `done`, when given, is called on the UI
  // thread once the page has run it (or failed to); false, and no call, when the window is gone.
  bool evaluate(const std::string& script, std::function<void()> done = nullptr);

 private:
  MainWindow(Hooks hooks) : hooks_(std::move(hooks)) {}
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool shown_ = false;
};

}  // namespace fetchwell::shell
