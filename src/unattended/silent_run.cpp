#include "unattended/silent_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands.h"
#include "core/branding.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/stop_signals.h"
#include "install/appdata.h"
#include "install_command.h"
#include "platform/elevate.h"
#include "platform/folders.h"
#include "unattended/progress_output.h"
#include "unattended/tracking_visits.h"

namespace fetchwell {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped installation may take to end by itself before the process ends anyway (the
// next run cleans up what it leaves).
constexpr std::chrono::seconds kStopGrace{10};
// How long the last tracking visits may take once the installation has ended: about what the
// window gives its last one before it quits.
constexpr std::chrono::seconds kLastVisits{2};

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

ProgressStyle style_for(const CommandLine& options) {
  if (options.progress) return *options.progress;
  return ::isatty(STDOUT_FILENO) ? ProgressStyle::bar : ProgressStyle::plain;
}

int terminal_columns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The tracking override of the window's `init`: TRACE_URL, when set.
std::string tracking_override() {
  const auto answer = nlohmann::json::parse(init_answer(), nullptr, false);
  const auto value = answer.is_discarded() ? nullptr : answer["env"]["traceURL"];
  return value.is_string() ? value.get<std::string>() : std::string();
}

HttpClient tracking_client() {
  auto client = create_http_client();
  if (client) return client.value();
  // The installation itself fails on the same setting and says why; the visits go direct.
  return HttpClient{};
}

// Tells the outcome on standard output (and, with no progress shown, a failure on standard
// error) and gives the exit status.
int tell_outcome(ProgressOutput& output, ProgressStyle style, const InstallResult& result,
                 int signal, std::string_view installed_words) {
  if (!result.error) {
    output.succeeded(installed_words);
    return kExitInstalled;
  }
  const int status = exit_code(result.kind.value_or(FailureKind::internal), signal);
  output.failed(result, status);
  if (style == ProgressStyle::none) {
    std::fprintf(stderr, "%s\n", log::escaped(result.message.value_or("")).c_str());
  }
  return status;
}

// Calls `beat` every `period` until stopped.
class Ticker {
 public:
  Ticker(std::chrono::milliseconds period, std::function<void()> beat)
      : thread_([period, beat = std::move(beat), this](std::stop_token stop) {
          // On a fixed schedule, so the beats keep their period however long each one takes.
          auto next = Clock::now() + period;
          std::unique_lock lock(mutex_);
          for (;;) {
            wakeup_.wait_until(lock, stop, next, [] { return false; });
            if (stop.stop_requested()) return;
            beat();
            next += period;
          }
        }) {}

 private:
  std::mutex mutex_;
  std::condition_variable_any wakeup_;
  std::jthread thread_;  // last: it uses the two above
};

}  // namespace

int run_silent(const CommandLine& options) {
  const auto logger = log::get(log::kMain);
  const ProgressStyle style = style_for(options);
  ProgressOutput output(style, write_out, terminal_columns());
  if (const auto log = log_file(current_platform(), kBundleIdentifier, kProductName)) {
    output.tell_log_at(log->string());
  }
  const auto interrupted = [&output, style](int signal) {
    tell_outcome(output, style,
                 {true, "the installation was interrupted", FailureKind::interrupted, std::nullopt},
                 signal, "");
    end_process(exit_code(FailureKind::interrupted, signal));
  };
  StopSignals signals(
      [&interrupted](int signal) {
        if (!wait_until_no_installation(kStopGrace)) interrupted(signal);
      },
      interrupted);

  auto branding = read_branding(embedded_app_info());
  if (!branding) {
    logger->error("{}", log::escaped(branding.error()));
    return tell_outcome(output, style, {true, branding.error(), FailureKind::internal, {}}, 0, "");
  }
  const InstallArgs& product = branding->install;
  logger->info("unattended installation of {}, network time-out {} s", log::escaped(product.name),
               options.network_timeout.count());
  never_ask_for_rights();

  InstallCommandSettings settings = default_install_command_settings();
  settings.start_app = false;
  settings.pipeline.outage_limit = options.network_timeout;
  settings.pipeline.stop = signals.token();

  TrackingVisits tracking(branding->trace, tracking_override(), tracking_client());
  AppHandle app;
  app.emit = [&output, &tracking](std::string_view event, std::string payload) {
    if (event == kInstallWaiting) {
      if (const auto seconds = wait_seconds_from_json(payload)) output.waiting(*seconds);
      return;
    }
    if (event != kInstallStateChanged) return;
    if (const auto state = state_payload_from_json(payload)) {
      output.update(*state, now_ms());
      tracking.track(to_string(state->state));
    }
  };
  InstallResult result;
  {
    Ticker ticker(ProgressOutput::tick_period(style), [&output] { output.tick(now_ms()); });
    result = run_install_command(product, app, settings);
  }
  if (!result.error && branding->extra_info) {
    write_extra_app_info(settings.pipeline.platform, product.name, *branding->extra_info);
  }
  // A stopped installation has nothing to track, and the process is to end at once.
  const bool stopped = result.kind == FailureKind::interrupted;
  if (!stopped) tracking.track(result.error ? "error" : "success");
  const auto bundle = bundle_path(settings.pipeline, product.name);
  const std::string installed =
      "Installed " + product.name + (bundle ? " in " + bundle->string() : std::string());
  const int status =
      tell_outcome(output, style, result, signals.received(), log::escaped(installed));
  // The outcome is out first: a script reading it need not wait for the tracking host.
  if (!stopped) tracking.finish(kLastVisits);
  return status;
}

}  // namespace fetchwell
