// A test build of the installer: the real window shell and command handler, but the GUI test
// pages in place of the installer page (the first argument names the entry page) and an install
// command that serves as a test hook:
//   name "flood", product N  emits N install_state_changed "Installing" events (total_bytes
//                            1..N) from its worker thread while the main loop's longest stall
//                            is measured;
//   name "progress", product N  emits N "Downloading" events (total_bytes 1..N) a millisecond
//                            apart, then one "Installing" event (total_bytes N + 1);
//   name "stall"             logs the longest stall measured since the flood started;
//   name "idle", product MS  measures the longest stall over MS milliseconds without events.
// Every other call logs "probe install ran".
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/identity.h"
#include "core/log.h"
#include "platform/folders.h"
#include "probe/probe_pages.h"
#include "shell/app_shell.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ticks every millisecond on the UI thread at high priority; the longest gap between two ticks
// (less the tick period) is how long the main loop was kept from running anything else.
class StallMonitor {
 public:
  void start() {
    last_ = Clock::now();
    g_timeout_add_full(G_PRIORITY_HIGH, 1, tick, this, nullptr);
  }
  void reset() { longest_us_ = 0; }
  double longest_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }

 private:
  static gboolean tick(gpointer data) {
    auto* self = static_cast<StallMonitor*>(data);
    const auto now = Clock::now();
    const auto gap =
        std::chrono::duration_cast<std::chrono::microseconds>(now - self->last_).count() - 1000;
    self->last_ = now;
    if (gap > self->longest_us_.load()) self->longest_us_ = gap;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_;
  std::atomic<long long> longest_us_ = 0;
};

StallMonitor monitor;

void probe_install(const fetchwell::InstallArgs& args, const fetchwell::AppHandle& app) {
  auto logger = fetchwell::log::get(fetchwell::log::kMain);
  if (args.name == "flood") {
    const auto count = std::strtoull(args.product.c_str(), nullptr, 10);
    monitor.reset();
    const auto start = Clock::now();
    for (std::uint64_t i = 1; i <= count; ++i) {
      fetchwell::update_install_state(app.emit, fetchwell::InstallState::installing, "flood",
                                      100.0 * static_cast<double>(i) / static_cast<double>(count),
                                      i);
    }
    const auto spent = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    logger->info("probe flood emitted {} events in {:.1f} ms", count, spent);
  } else if (args.name == "progress") {
    const auto count = std::strtoull(args.product.c_str(), nullptr, 10);
    for (std::uint64_t i = 1; i <= count; ++i) {
      fetchwell::update_install_state(app.emit, fetchwell::InstallState::downloading, std::nullopt,
                                      100.0 * static_cast<double>(i) / static_cast<double>(count),
                                      i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fetchwell::update_install_state(app.emit, fetchwell::InstallState::installing, "after",
                                    std::nullopt, count + 1);
  } else if (args.name == "stall") {
    logger->info("probe longest main-loop stall {:.2f} ms", monitor.longest_ms());
  } else if (args.name == "idle") {
    monitor.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args.product.c_str())));
    logger->info("probe idle longest main-loop stall {:.2f} ms", monitor.longest_ms());
  } else {
    logger->info("probe install ran");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto setup = fetchwell::log::default_setup(
      fetchwell::log::debug_requested(args),
      fetchwell::log_dir(fetchwell::current_platform(), fetchwell::kBundleIdentifier));
  if (!setup || !fetchwell::log::setup(setup.value())) return 3;
  monitor.start();

  fetchwell::shell::ShellConfig config;
  config.page = fetchwell::probe::probe_pages();
  if (argc > 1 && argv[1][0] == '/') config.entry_path = argv[1];
  config.install = probe_install;
  auto status = fetchwell::shell::run_shell(argc, argv, config);
  if (!status) {
    fetchwell::log::get(fetchwell::log::kMain)->critical("probe failed: {}", status.error());
    return 1;
  }
  return status.value();
}
