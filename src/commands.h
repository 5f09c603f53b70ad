// The six commands the page may call: their names, their arguments, where they run and their
// bodies. The window shell plugs its transport in through AppHandle (what a body may do to the
// windows) and a spawner for the commands that must not run on the UI thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/events.h"
#include "core/install_args.h"
#include "core/result.h"

namespace fetchwell {

// What command bodies may ask of the application: events for the page, a script for the hidden
// tracer window, closing the main window and ending the process.
struct AppHandle {
  EventSink emit;
  std::function<void(std::string script)> eval_in_tracer;
  std::function<void()> close_main;
  std::function<void(int status)> exit_process;
};

// Runs one install command to its end (blocking; called on a worker thread).
using InstallRunner = std::function<void(const InstallArgs&, const AppHandle&)>;
// Runs a job off the UI thread.
using Spawner = std::function<void(std::function<void()>)>;
// Settles one call: a JSON result or an error text.
using Reply = std::function<void(Result<nlohmann::json>)>;

// What a command body may use: the application, and a spawner and an install runner for the
// commands that must not run on the UI thread.
struct CommandContext {
  AppHandle app;
  Spawner spawn;
  InstallRunner install;
};

class CommandHandler {
 public:
  CommandHandler(AppHandle app, Spawner spawn, InstallRunner install);

  // Checks the name and every argument before anything runs; synchronous commands reply before
  // returning, the others reply from the spawned job when it ends.
  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply) const;

 private:
  CommandContext context_;
};

// The answer of `init`: compact {"env":{"traceURL":…}} with TRACE_URL, empty when unset or not
// valid UTF-8.
std::string init_answer();

// The script that sends the tracer window to exactly `url`, one navigation, no history entry.
std::string tracer_navigation_script(std::string_view url);

// How long `quit_app` waits between closing the main window and ending the process.
inline constexpr int kQuitDelayMs = 1500;

}  // namespace fetchwell
