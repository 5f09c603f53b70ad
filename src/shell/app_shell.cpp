#include "shell/app_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "core/log.h"
#include "shell/asset_scheme.h"
#include "shell/event_queue.h"
#include "shell/job_threads.h"
#include "shell/main_window.h"
#include "shell/page_bridge.h"
#include "shell/page_ops.h"
#include "shell/tracer_window.h"
#include "shell/ui_thread.h"
#include "shell/web_proxy.h"

namespace fetchwell::shell {

namespace {

// One delivery script holds about this much event text; a larger flood is split over several
// main-loop turns so input and drawing get their share in between.
constexpr std::size_t kMaxBatchBytes = 64 * 1024;
// How long the main window waits, hidden, for the page to lay itself out and ask to be shown.
constexpr guint kShowAnywayMs = 4000;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

class Shell {
 public:
  explicit Shell(const ShellConfig& config)
      : config_(config),
        queue_([this] { schedule_drain(); }),
        ops_(WindowControl{[this](int w, int h) { set_main_size(w, h); }, [this] { close_main(); },
                           [this] { show_main(); }},
             [this](std::string_view event, std::string payload) {
               return queue_.push(event, payload);
             }),
        commands_(
            make_app_handle(), [this](std::function<void()> job) { jobs_.spawn(std::move(job)); },
            config.install) {}

  Result<void> start() {
    // Ephemeral: no disk cache, so every tracking visit really reaches its host.
    context_.reset(webkit_web_context_new_ephemeral());
    use_run_proxies(context_.get());
    register_asset_scheme(context_.get(), config_.page);

    content_.reset(webkit_user_content_manager_new());
    bridge_ = std::make_unique<PageBridge>(content_.get(), commands_, ops_);

    auto main = MainWindow::create(context_.get(), content_.get(), app_uri(config_.entry_path),
                                   config_.debug,
                                   MainWindow::Hooks{[this] { return take_close_request(); },
                                                     [this] { ops_.forget_listeners(); }});
    if (!main) return main.failure();
    main_ = std::move(main).value();
    g_timeout_add_full(G_PRIORITY_DEFAULT, kShowAnywayMs, show_anyway, this, nullptr);
    return run_startup_hook();
  }

 private:
  // Creates the tracer window, then makes sure the main window is there.
  Result<void> run_startup_hook() {
    auto tracer = TracerWindow::create(context_.get(), kTracerPlaceholderUri);
    if (!tracer) return tracer.failure();
    tracer_ = std::move(tracer).value();
    if (!main_ || !main_->is_open()) return fail("window main not found");
    return {};
  }

  AppHandle make_app_handle() {
    AppHandle app;
    app.emit = [this](std::string_view event, std::string payload) {
      if (!queue_.push(event, payload)) {
        log::get(log::kMain)->warn("dropped event {} with a payload that is not JSON", event);
      }
    };
    app.eval_in_tracer = [this](std::string script) {
      run_on_ui([this, script = std::move(script)] {
        if (tracer_) tracer_->visit(script);
      });
    };
    app.close_main = [this] { run_on_ui([this] { close_main(); }); };
    app.exit_process = [](int status) {
      // Other threads (an installation, the web engine's) may still be running: end the process
      // here instead of running destructors under them. Log lines are already flushed.
      std::fflush(nullptr);
      _exit(status);
    };
    return app;
  }

  bool take_close_request() {
    if (!ops_.listening(kCloseRequestedEvent)) return false;
    queue_.push(kCloseRequestedEvent, "null");
    return true;
  }

  void set_main_size(int width, int height) {
    if (main_) main_->set_page_size(width, height);
  }

  void show_main() {
    if (main_) main_->show();
  }

  // A page that never asks to be shown (a broken build, a failed script) must still not leave
  // the user with no window at all.
  static gboolean show_anyway(gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->main_ && self->main_->is_open() && !self->main_->is_shown()) {
      log::get(log::kMain)->warn("the page did not ask to be shown; showing the window anyway");
      self->main_->show();
    }
    return G_SOURCE_REMOVE;
  }

  // Deferred to the main loop: the page may ask from inside a message being handled by its view.
  void close_main() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* self = static_cast<Shell*>(data);
          if (self->main_) self->main_->close();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Any thread. A drain more than needed costs one empty take.
  void schedule_drain() { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain, this, nullptr); }

  // UI thread: progress is held back until `when`.
  void schedule_drain_at(EventQueue::Clock::time_point when) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - EventQueue::Clock::now());
    const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
    g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, ms, drain, this, nullptr);
  }

  // One delivery script in flight at a time: while the page runs one, new events gather into
  // the next, and the page gets to draw between scripts instead of working through a backlog.
  static gboolean drain(gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->delivering_) return G_SOURCE_REMOVE;  // delivered() schedules the next drain
    auto batch = self->queue_.take(
        kMaxBatchBytes, [self](std::string_view event) { return self->ops_.listening(event); },
        EventQueue::Clock::now());
    if (!batch.script.empty() && self->main_ &&
        self->main_->evaluate(batch.script, [self] { self->delivered(); })) {
      self->delivering_ = true;
      return G_SOURCE_REMOVE;
    }
    if (batch.more) return G_SOURCE_CONTINUE;
    if (batch.hold_until) self->schedule_drain_at(*batch.hold_until);
    return G_SOURCE_REMOVE;
  }

  void delivered() {
    delivering_ = false;
    schedule_drain();
  }

  const ShellConfig& config_;
  EventQueue queue_;
  PageOps ops_;
  CommandHandler commands_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<TracerWindow> tracer_;
  bool delivering_ = false;  // a delivery script is running in the page (UI thread only)
  // Declared last so that it is destroyed first: its threads may still use everything above.
  JobThreads jobs_;
};

}  // namespace

Result<int> run_shell(int& argc, char**& argv, const ShellConfig& config) {
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display", FailureKind::usage);
  // No menu bar: on this desktop it would sit inside the fixed-size window and take the page's
  // room; copy and paste work inside the web view without one.
  auto shell = std::make_unique<Shell>(config);
  if (auto started = shell->start(); !started) return started.failure();
  gtk_main();
  return 0;
}

}  // namespace fetchwell::shell
