// The window shell running for real: the installer program and its test build (the probe, which
// shows the GUI test pages instead of the installer page) in real windows under a private Xvfb,
// with the real web engine, a temporary HOME and loopback hosts for the tracking visits.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "support/forward_proxy.h"
#include "support/gui_session.h"
#include "support/login_proxy.h"

namespace fetchwell::gui {
namespace {

constexpr const char* kTitle = "Orvella Installer";

// A loopback host that records the raw request target of every request it answers.
class RecordingHost {
 public:
  explicit RecordingHost(std::string page_body = "<!doctype html><title>tracked</title>") {
    host_.server().Get(
        ".*", [this, page_body](const httplib::Request& request, httplib::Response& response) {
          {
            std::lock_guard lock(mutex_);
            targets_.push_back(request.target);
          }
          response.set_content(page_body, "text/html");
        });
    host_.start();
  }
  std::string base() const { return host_.url(""); }
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  bool received(const std::string& target) const {
    for (const auto& seen : targets()) {
      if (seen == target) return true;
    }
    return false;
  }

 private:
  testing::TestHost host_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

bool window_gone(Xvfb& x) {
  auto window = x.find_window(kTitle);
  return !window || !window->mapped;
}

// The real program starts an installation as soon as its page loads. Keep every request it makes
// on this machine: the feed and the tracking visits (plain HTTP) go straight to a loopback host,
// the HTTPS addresses (the mirror, the report service) to a proxy on a loopback port where
// nothing listens.
EnvChanges local_only(const RecordingHost& host) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  return {{"FEED_URL", host.base() + "/feed.yml"},
          {"TRACE_URL", host.base() + "/track"},
          {"HTTP_PROXY", std::nullopt},
          {"http_proxy", std::nullopt},
          {"HTTPS_PROXY", proxy},
          {"https_proxy", proxy},
          {"ALL_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},
          {"NO_PROXY", std::nullopt},
          {"no_proxy", std::nullopt}};
}

int mapped_app_windows(Xvfb& x) {
  int count = 0;
  for (const auto& window : x.top_level_windows()) {
    if (window.mapped && !window.override_redirect) ++count;
  }
  return count;
}

TEST(ShellGuiPage, LoadsFromTheEmbeddedTableAndTalksToTheNativeSide) {
  GuiSession session;
  const std::string trace_url = R"(http://127.0.0.1:9/t?a="b"&c=\)";
  auto app = session.start_probe("/basics.html", {{"TRACE_URL", trace_url}});
  ASSERT_TRUE(session.wait_for_probe("done")) << app->output() << app->errors();
  session.keep_screenshot("probe-basics");

  EXPECT_EQ(session.probe_value("loaded"), "fetchwell://app/basics.html");
  const std::string answer = nlohmann::json{{"env", {{"traceURL", trace_url}}}}.dump();
  EXPECT_EQ(session.probe_value("init"), "resolved " + nlohmann::json(answer).dump());
  EXPECT_TRUE(session.logged("start init installer app, " + trace_url));
  EXPECT_EQ(session.probe_value("name"), R"(resolved "Orvella Installer")");
  EXPECT_EQ(session.probe_value("version"), R"(resolved "1.1.1")");
  EXPECT_EQ(session.probe_value("spaced file"), "200 text/plain embedded \xe2\x9c\x93 file");
  EXPECT_EQ(session.probe_value("missing file"), "404 not found");
  EXPECT_EQ(session.probe_value("background"), "rgb(18, 52, 86)");
  const nlohmann::json echo = {{"text", "it's \"quoted\" </script> \u2028 \u2713"}};
  EXPECT_EQ(session.probe_value("echo"), echo.dump());
  EXPECT_EQ(session.probe_value("page error"), "");
}

TEST(ShellGuiBridge, RejectsUnknownCommandsAndBadArgumentsWithoutRunningThem) {
  GuiSession session;
  auto app = session.start_probe("/rejects.html");
  ASSERT_TRUE(session.wait_for_probe("done")) << app->output() << app->errors();

  struct Case {
    const char* label;
    const char* starts_with;
  };
  const Case cases[] = {
      {"capital L", "rejected command Log not found"},
      {"hyphen", "rejected command quit-app not found"},
      {"log without message", "rejected invalid args `message` for command `log`"},
      {"log with a number", "rejected invalid args `message` for command `log`"},
      {"install missing brand", "rejected invalid args `brand` for command `install`"},
      {"tracer without url", "rejected invalid args `url` for command `post_state_to_tracer`"},
      {"op window.center", "rejected operation window.center is not allowed"},
      {"op window.setSize bad", "rejected invalid args for window.setSize"},
      {"listen without a name", "rejected invalid args for event.listen"},
      {"unknown kind", "rejected malformed bridge message"},
  };
  for (const auto& c : cases) {
    const std::string value = session.probe_value(std::string("reject ") + c.label);
    EXPECT_TRUE(value.starts_with(c.starts_with)) << c.label << ": " << value;
  }
  EXPECT_EQ(session.probe_value("after rejections"), "resolved null");
  EXPECT_TRUE(session.logged("bridge still works"));

  // Nothing the refused calls asked for happened.
  for (const char* message : {"capital L must not be logged", "5", "probe install ran",
                              "unknown kind must not be logged", "quit app"}) {
    EXPECT_FALSE(session.logged(message)) << message;
  }
  for (const auto& message : session.log_messages()) {
    EXPECT_FALSE(message.starts_with("postStateToTracker")) << message;
  }
  EXPECT_TRUE(app->running());
}

TEST(ShellGuiWindow, OpensCentredAtItsSizeAndResizesOnlyThroughThePage) {
  GuiSession session;
  auto app = session.start_probe("/window.html");
  ASSERT_TRUE(session.wait_for_probe("ready")) << app->output() << app->errors();
  session.keep_screenshot("probe-window");

  EXPECT_EQ(session.probe_value("initial size"), "586x380");
  EXPECT_EQ(session.probe_value("set size"), "resolved null");
  EXPECT_EQ(session.probe_value("resized"), "640x420");

  auto window = session.x().find_window(kTitle);
  ASSERT_TRUE(window) << "no window titled " << kTitle;
  EXPECT_TRUE(window->mapped);
  EXPECT_EQ(window->width, 640);
  EXPECT_EQ(window->height, 420);
  // Centred when it was shown at 586×380 on the 1280×800 screen; the page's resize keeps the
  // top-left corner.
  EXPECT_NEAR(window->x + 586 / 2, 1280 / 2, 2);
  EXPECT_NEAR(window->y + 380 / 2, 800 / 2, 2);
  // Not resizable by the user: the window tells the window manager min = max.
  const auto hints = session.x().size_hints(window->id);
  EXPECT_TRUE(hints.has_min && hints.has_max);
  EXPECT_EQ(hints.min_width, 640);
  EXPECT_EQ(hints.max_width, 640);
  EXPECT_EQ(hints.min_height, 420);
  EXPECT_EQ(hints.max_height, 420);
  // The tracer window exists but is never shown.
  EXPECT_EQ(mapped_app_windows(session.x()), 1);
}

TEST(ShellGuiWindow, CloseButtonReachesThePageWhileItListensAndClosesOtherwise) {
  GuiSession session;
  auto app = session.start_probe("/window.html");
  ASSERT_TRUE(session.wait_for_probe("ready")) << app->output() << app->errors();
  auto window = session.x().find_window(kTitle);
  ASSERT_TRUE(window);

  session.x().request_close(window->id);
  ASSERT_TRUE(session.wait_for_probe("released")) << app->output() << app->errors();
  EXPECT_EQ(session.probe_value("close requested"), "1");
  EXPECT_FALSE(window_gone(session.x())) << "the page declined the close";

  // The page no longer listens: the next request closes the window, and the program goes on
  // (the hidden tracer window keeps it alive until quit_app).
  session.x().request_close(window->id);
  EXPECT_TRUE(wait_until([&] { return window_gone(session.x()); }, 10s));
  // Staying is the absence of an exit: a second in which none comes.
  EXPECT_FALSE(app->wait_exit(1s).has_value()) << app->errors();
  EXPECT_TRUE(app->running());
  EXPECT_EQ(session.probe_value("close requested"), "1");
}

TEST(ShellGuiTracer, VisitsEveryQuickAddressInTurnAndTheLastExactly) {
  RecordingHost host;
  GuiSession session;
  auto app = session.start_probe("/tracer.html", {{"TRACE_URL", host.base()}});
  ASSERT_TRUE(session.wait_for_probe("done")) << app->output() << app->errors();
  EXPECT_EQ(session.probe_value("first"), "resolved null");
  EXPECT_EQ(session.probe_value("between"), "resolved null");
  EXPECT_EQ(session.probe_value("second"), "resolved null");

  const std::string second = R"(/it's?q=back\slash&n=2)";
  EXPECT_TRUE(wait_until([&] { return host.received(second); }, 20s))
      << "the tracer never asked for " << second;
  // Every visit is a milestone's report: each reaches the host before the next leaves.
  EXPECT_EQ(host.targets(),
            (std::vector<std::string>{"/first?state=1", "/between?state=2", second}));
  EXPECT_TRUE(session.logged("postStateToTracker " + host.base() + "/first?state=1"));
  EXPECT_TRUE(session.logged("postStateToTracker " + host.base() + second));
  EXPECT_EQ(mapped_app_windows(session.x()), 1) << "the tracer window stays hidden";
}

TEST(ShellGuiTracer, ExternalPagesCannotReachAnyCommand) {
  const std::string spy = R"(<!doctype html><script>
    let result = window.webkit && window.webkit.messageHandlers &&
                 window.webkit.messageHandlers.fetchwell ? 'handler present' : 'handler absent';
    try {
      window.webkit.messageHandlers.fetchwell.postMessage(
          {id: 1, kind: 'command', name: 'log', args: {message: 'spy reached the bridge'}});
      result += '; call went out';
    } catch (e) {
      result += '; call failed';
    }
    fetch('/report?' + encodeURIComponent(location.pathname + ': ' + result));
  </script>)";
  RecordingHost host(spy);
  GuiSession session;
  auto app = session.start_probe("/isolation.html", {{"TRACE_URL", host.base()}});
  ASSERT_TRUE(session.wait_for_probe("still here")) << app->output() << app->errors();
  EXPECT_EQ(session.probe_value("tracer to spy"), "resolved null");

  const std::string report =
      "/report?" + std::string("%2Fspy%3A%20handler%20absent%3B%20call%20failed");
  EXPECT_TRUE(wait_until([&] { return host.received(report); }, 20s)) << [&] {
    std::string seen;
    for (const auto& target : host.targets()) seen += target + "\n";
    return seen;
  }();
  EXPECT_FALSE(session.logged("spy reached the bridge"));

  // The main view kept our page: no external frame, navigation or new window was loaded.
  EXPECT_EQ(session.probe_value("still here"), "fetchwell://app/isolation.html");
  EXPECT_EQ(session.probe_value("window.open"), "null");
  for (const char* target : {"/spy-frame", "/spy-main", "/spy-popup"}) {
    EXPECT_FALSE(host.received(target)) << target;
  }
  EXPECT_TRUE(
      session.logged("refused to navigate the main window to \"" + host.base() + "/spy-main\""));
}

TEST(ShellGuiEvents, FiftyThousandEventsFromAWorkerArriveCompleteAndInOrder) {
  GuiSession session;
  auto app = session.start_probe("/flood.html");
  ASSERT_TRUE(session.wait_for_probe("done", 300s)) << app->output() << app->errors();
  EXPECT_EQ(session.probe_value("flood received"), "50000 of 50000, disorder: none");

  // The figures are reported, not judged: the machine is shared.
  std::cout << "[ figures  ] flood delivery: " << session.probe_value("flood delivery ms")
            << " ms; page longest frame gap: " << session.probe_value("page longest frame gap ms")
            << " ms\n";
  const std::regex figure(R"(probe (idle |)longest main-loop stall ([0-9.]+) ms)");
  bool flood_figure = false;
  for (const auto& message : session.log_messages()) {
    std::smatch match;
    if (message.starts_with("probe flood emitted")) std::cout << "[ figures  ] " << message << "\n";
    if (!std::regex_match(message, match, figure)) continue;
    std::cout << "[ figures  ] " << message << "\n";
    if (match[1].length() == 0) flood_figure = true;
    ::testing::Test::RecordProperty(match[1].length() ? "idle_stall_ms" : "flood_stall_ms",
                                    match[2].str());
  }
  EXPECT_TRUE(flood_figure) << "the probe reported no stall figure";
}

TEST(ShellGuiEvents, DownloadProgressArrivesCollapsedSpacedAndWithItsFieldsInOrder) {
  GuiSession session;
  auto app = session.start_probe("/progress.html");
  ASSERT_TRUE(session.wait_for_probe("done", 120s)) << app->output() << app->errors();

  // The text the page received, read back with the field order it arrived in (which event of
  // the first run went first depends on when the UI thread got to it).
  EXPECT_TRUE(std::regex_match(
      session.probe_value("progress first payload"),
      std::regex(
          R"(\{"state":"Downloading","role":null,"progress":[0-9.]+,"total_bytes":[0-9]+\})")))
      << session.probe_value("progress first payload");
  EXPECT_EQ(session.probe_value("progress in order"), "true");
  EXPECT_EQ(session.probe_value("progress last two"),
            R"([{"state":"Downloading","role":null,"progress":100,"total_bytes":1000},)"
            R"({"state":"Installing","role":"after","progress":null,"total_bytes":1001}])");
  // A thousand events over more than a second reach the page as about ten, never closer than
  // the native side's 100 ms spacing allows over the span the page saw them in.
  const int deliveries = std::stoi(session.probe_value("progress deliveries"));
  const int span_ms = std::stoi(session.probe_value("progress span ms"));
  EXPECT_GE(deliveries, 2);
  EXPECT_LE(deliveries, span_ms / 100 + 2) << "over " << span_ms << " ms";
  std::cout << "[ figures  ] 1000 progress events reached the page as " << deliveries << " in "
            << span_ms << " ms\n";
}

TEST(ShellGuiQuit, EndsTheProcessWithStatusZeroAboutOneAndAHalfSecondsAfterClosing) {
  GuiSession session;
  auto app = session.start_probe("/quit.html");
  ASSERT_TRUE(wait_until([&] { return session.x().find_window(kTitle).has_value(); }, 30s));
  // Seen while it was still open: the window closes after this, and the process 1.5 s after that.
  const auto seen_open = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return window_gone(session.x()); }, 30s))
      << app->output() << app->errors();
  const auto closed = std::chrono::steady_clock::now();
  const auto status = app->wait_exit(30s);
  const auto exited = std::chrono::steady_clock::now();
  const auto waited = exited - closed;
  ASSERT_TRUE(status.has_value()) << "still running 30 s after the window closed";
  EXPECT_EQ(*status, 0) << app->errors();
  EXPECT_TRUE(session.logged("quit app"));
  EXPECT_FALSE(session.logged("probe: quit_app resolved = "));
  // About 1.5 s: the window must go first and the process well after it, not at once.
  EXPECT_GE(exited - seen_open, 1500ms);
  EXPECT_LE(waited, 8s);
  std::cout << "[ figures  ] window closed to exit: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
}

TEST(ShellGuiProgram, StartsOnTheEmbeddedInstallerPage) {
  RecordingHost host;
  GuiSession session;
  auto app = session.start(FETCHWELL_PROGRAM, {}, local_only(host));
  // The page logs through `log`, then asks `init` for the tracking override.
  const std::string init_line = "start init installer app, " + host.base() + "/track";
  EXPECT_TRUE(wait_until([&] { return session.logged("frontend init"); }, 60s))
      << app->output() << app->errors();
  EXPECT_TRUE(wait_until([&] { return session.logged(init_line); }, 60s))
      << app->output() << app->errors();
  // The window shows itself once the page has sized it and laid itself out.
  EXPECT_TRUE(wait_until(
      [&] {
        auto window = session.x().find_window(kTitle);
        return window && window->mapped;
      },
      30s));
  session.keep_screenshot("program");  // once the page has settled
  EXPECT_TRUE(app->running());
  // The page's tracking visits travel through the hidden tracer window to the loopback host.
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& target : host.targets()) {
          if (target.starts_with("/track?state=")) return true;
        }
        return false;
      },
      30s));
}

// The web view takes the proxies of every other request: with HTTP_PROXY set (and NO_PROXY
// naming only other hosts) the tracking visits go through the proxy like the feed request of the
// same run, and reach the host from there.
TEST(ShellGuiProgram, TrackingVisitsTakeTheHttpProxyLikeTheFeed) {
  RecordingHost host;
  testing::ForwardProxy proxy;
  GuiSession session;
  auto env = local_only(host);
  env["HTTP_PROXY"] = "http://127.0.0.1:" + std::to_string(proxy.port());
  env["NO_PROXY"] = "example.com,127.0.0.2";
  auto app = session.start(FETCHWELL_PROGRAM, {}, env);
  const auto visited = [&](const std::vector<std::string>& targets, const std::string& start) {
    for (const auto& target : targets) {
      if (target.starts_with(start)) return true;
    }
    return false;
  };
  EXPECT_TRUE(
      wait_until([&] { return visited(proxy.targets(), host.base() + "/track?state="); }, 60s))
      << app->output() << app->errors();
  EXPECT_TRUE(visited(proxy.targets(), host.base() + "/feed.yml"));
  EXPECT_TRUE(wait_until([&] { return visited(host.targets(), "/track?state="); }, 10s))
      << "the visit did not get past the proxy";
  for (const auto& target : proxy.targets()) {
    EXPECT_TRUE(target.starts_with(host.base() + "/")) << target;
  }
}

// A proxy that asks for a login gets the one its address carries from the web view too, and the
// visits reach the host through it.
TEST(ShellGuiProgram, TrackingVisitsLogInToAProxyThatAsksForALogin) {
  if (!testing::LoginProxy::available()) GTEST_SKIP() << "squid is not installed";
  RecordingHost host;
  testing::LoginProxySettings settings;
  settings.users = {{"alice", "wonderland"}};
  testing::LoginProxy squid(settings);
  ASSERT_TRUE(squid.started()) << squid.why();
  GuiSession session;
  auto env = local_only(host);
  env["HTTP_PROXY"] = squid.url("alice", "wonderland");
  auto app = session.start(FETCHWELL_PROGRAM, {}, env);
  // The host answers the feed with a web page: the run ends as a sign-in page, tracked "error".
  const auto tracked = [&] {
    for (const auto& target : host.targets()) {
      if (target.starts_with("/track?state=error")) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(tracked, 60s)) << app->output() << app->errors() << squid.access_log();
  // The visit went through the proxy, logged in as the address says.
  const auto logged_in = [&] {
    const std::string log = squid.access_log();
    const auto visit = log.find("/track?state=error");
    return visit != std::string::npos &&
           log.substr(visit, log.find('\n', visit) - visit).find(" alice ") != std::string::npos;
  };
  EXPECT_TRUE(wait_until(logged_in, 10s)) << squid.access_log();
}

TEST(ShellGuiProgram, AppearsOnceCentredAtItsFinalSizeScaledByTheTextScale) {
  struct Case {
    const char* text_scale;
    int width;
    int height;
  };
  // The page's 588×388, times the scale the web view draws it at.
  const Case cases[] = {{"1", 588, 388}, {"1.5", 882, 582}, {"2", 1176, 776}};
  RecordingHost host;
  for (const auto& c : cases) {
    GuiSession session;
    auto env = local_only(host);
    env["GDK_DPI_SCALE"] = c.text_scale;
    auto app = session.start(FETCHWELL_PROGRAM, {}, env);
    std::optional<WindowInfo> first;
    ASSERT_TRUE(wait_until(
        [&] {
          auto window = session.x().find_window(kTitle);
          if (window && window->mapped) first = window;
          return first.has_value();
        },
        60s))
        << c.text_scale << app->output() << app->errors();
    EXPECT_EQ(first->width, c.width) << "first shown at scale " << c.text_scale;
    EXPECT_EQ(first->height, c.height) << "first shown at scale " << c.text_scale;
    EXPECT_NEAR(first->x + c.width / 2, 1280 / 2, 2) << c.text_scale;
    EXPECT_NEAR(first->y + c.height / 2, 800 / 2, 2) << c.text_scale;
    // Still that size once the page has settled (the screen has stopped changing).
    session.keep_screenshot(std::string("program-text-scale-") + c.text_scale);
    auto later = session.x().find_window(kTitle);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->width, c.width) << c.text_scale;
    EXPECT_EQ(later->height, c.height) << c.text_scale;
    EXPECT_FALSE(session.logged("the page did not ask to be shown; showing the window anyway"));
  }
}

TEST(ShellGuiProgram, OnlyTheExactDebugOptionRaisesTheLogLevel) {
  RecordingHost host;
  {
    GuiSession session;
    auto app = session.start(FETCHWELL_PROGRAM, {"--debug"}, local_only(host));
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& m : session.log_messages()) {
            if (m.starts_with("start init installer app")) return true;
          }
          return false;
        },
        60s))
        << app->output() << app->errors();
    EXPECT_NE(testing::read_file(session.log_file()).find("][DEBUG]["), std::string::npos);
  }
  // Anything like it is an option the program does not know: it says so and opens no window.
  for (const char* argument : {"--Debug", "--debug=1", "-debug"}) {
    GuiSession session;
    auto app = session.start(FETCHWELL_PROGRAM, {argument}, local_only(host));
    EXPECT_EQ(app->wait_exit(30s), 2) << argument;
    EXPECT_NE(app->errors().find(std::string("unknown option ") + argument), std::string::npos)
        << app->errors();
  }
}

TEST(ShellGuiProgram, SigtermEndsTheWindowWithItsStatus) {
  RecordingHost host;
  GuiSession session;
  auto app = session.start(FETCHWELL_PROGRAM, {}, local_only(host));
  ASSERT_TRUE(wait_until([&] { return session.logged("frontend init"); }, 60s))
      << app->output() << app->errors();

  ::kill(app->pid(), SIGTERM);

  EXPECT_EQ(app->wait_exit(15s), 128 + SIGTERM);
  // Taken by the program, not by the system's default: it said so before it ended.
  EXPECT_TRUE(session.logged("SIGTERM received: stopping"));
}

TEST(ShellGuiProgram, FailsToStartWithAFatalMessageWithoutADisplay) {
  GuiSession session;
  auto app = session.start(FETCHWELL_PROGRAM, {}, {{"DISPLAY", std::nullopt}});
  const auto status = app->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(app->errors().find("running the application failed: cannot open the display"),
            std::string::npos)
      << app->errors();
  EXPECT_TRUE(session.logged("running the application failed: cannot open the display"));
}

}  // namespace
}  // namespace fetchwell::gui
