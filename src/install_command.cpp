#include "install_command.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/guarded.h"
#include "core/identity.h"
#include "core/log.h"
#include "feed/feed_location.h"
#include "platform/launch.h"

namespace fetchwell {

namespace {

// True from the start of an accepted install command until its `install_finished` has gone out.
std::atomic<bool> RUNNING_INSTALL{false};

// Told whenever RUNNING_INSTALL goes back to false, for whoever waits for the installation to end
// (a stop requested by a signal).
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
};

Finished& finished() {
  static Finished FINISHED;
  return FINISHED;
}

// Clears RUNNING_INSTALL exactly once: when asked, or when the command ends some other way.
class RunningGuard {
 public:
  RunningGuard() = default;
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;
  ~RunningGuard() { clear(); }
  void clear() {
    if (!armed_) return;
    armed_ = false;
    {
      std::lock_guard lock(finished().mutex);
      RUNNING_INSTALL.store(false);
    }
    finished().changed.notify_all();
  }

 private:
  bool armed_ = true;
};

// The upload address of the error-report service, once its configuration has arrived.
struct ReportUrl {
  std::mutex mutex;
  std::string url;
};

// Asks for the report configuration beside the installation. The thread is detached, as
// nothing may wait for a slow report host; it owns copies of its inputs and a share of the
// holder, so it cannot outlive anything it uses.
void start_report_config_fetch(std::shared_ptr<ReportUrl> holder, const ReportSettings& settings,
                               const std::string& app_id, const std::string& version) {
  try {
    std::thread([holder = std::move(holder), settings, app_id, version] {
      auto url = get_bug_report_config(settings, app_id, version);
      if (!url) return;
      auto logger = log::get(log::kMain);
      logger->info("get report url: {}", log::escaped(url.value()));
      std::lock_guard lock(holder->mutex);
      holder->url = url.value();
      logger->info("success get bug report config");
    }).detach();
  } catch (const std::exception&) {
    // No thread, no report address: a later failure simply goes unreported.
  }
}

// Uploads the log when the address is there and nobody is storing it right now; never waits.
void report_failure(ReportUrl& holder, const ReportSettings& settings, const InstallArgs& args,
                    const std::string& version) {
  std::unique_lock lock(holder.mutex, std::try_to_lock);
  if (!lock.owns_lock() || holder.url.empty()) return;
  log::get(log::kMain)->info("report error to {}", log::escaped(holder.url));
  (void)report_error_to_server(settings, holder.url, args.app_id, args.name, version);
}

void emit_finished(const AppHandle& app, const InstallResult& result) {
  if (app.emit) app.emit(kInstallFinished, to_json(result));
}

}  // namespace

InstallCommandSettings default_install_command_settings() {
  return {default_pipeline_settings(), ReportSettings{}, process_arguments()};
}

void install_command(const InstallArgs& args, const AppHandle& app) {
  run_install_command(args, app, default_install_command_settings());
}

bool wait_until_no_installation(std::chrono::milliseconds limit) {
  std::unique_lock lock(finished().mutex);
  return finished().changed.wait_for(lock, limit, [] { return !RUNNING_INSTALL.load(); });
}

InstallResult run_install_command(const InstallArgs& args, const AppHandle& app,
                                  const InstallCommandSettings& settings) {
  if (RUNNING_INSTALL.exchange(true)) {
    return {true, "another installation is running", FailureKind::busy, std::nullopt};
  }
  RunningGuard running;
  auto logger = log::get(log::kMain);
  const std::string version(kVersion);
  auto report_url = std::make_shared<ReportUrl>();
  start_report_config_fetch(report_url, settings.report, args.app_id, version);

  InstallArgs install = args;
  if (auto feed = get_feed_url_from_env(settings.process_args)) install.feed_url = *feed;
  logger->info("install {}/{}/{}, name: {}, {}, feed {}", log::escaped(install.business),
               log::escaped(install.product), log::escaped(install.brand),
               log::escaped(install.name), log::escaped(install.app_id),
               log::escaped(install.feed_url));

  // A fault below must still reach the page as a failure.
  const Result<void> result = guarded<void>(
      "installation", [&] { return run_install(install, app.emit, settings.pipeline); });

  if (result) {
    const InstallResult installed{false, std::nullopt, std::nullopt, std::nullopt};
    emit_finished(app, installed);
    running.clear();
    auto bundle = bundle_path(settings.pipeline, install.name);
    if (settings.start_app && bundle) start_installed_app(settings.pipeline.platform, *bundle);
    return installed;
  }
  logger->error("failed to install app: {}", log::escaped(result.error()));
  // Whoever stopped the installation knows why; there is nothing to report, and the process is
  // on its way out.
  if (result.kind() != FailureKind::interrupted) {
    report_failure(*report_url, settings.report, install, version);
  }
  const InstallResult failed{true, result.error(), result.kind(), result.failure().space_needed};
  emit_finished(app, failed);
  return failed;
}

}  // namespace fetchwell
