// Process entry: read the command line, set up logging before anything else, check the version,
// set up the run's proxies, then install without a window (--silent) or hand over to the window
// shell. Nothing else lives here.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/identity.h"
#include "core/log.h"
#include "core/stop_signals.h"
#include "install_command.h"
#include "network_proxies.h"
#include "platform/descriptor_limit.h"
#include "platform/folders.h"
#include "unattended/progress_output.h"
#include "unattended/silent_run.h"

#if FETCHWELL_WITH_SHELL
#include "shell/app_shell.h"
#include "shell/embedded_page.h"
#endif

namespace {

using namespace fetchwell;

// The outcome of a run that ends before it could install, in the form its output asks for: a
// window's fatal start-up message and status 1, or an unattended run's last line and the exit
// status of the failure's kind.
int fatal(const CommandLine& options, const Error& error) {
  const std::string message = "running the application failed: " + error.text;
  log::get(log::kMain)->critical("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  if (!options.silent) {
    // A window where there is no display was asked for in the wrong place, as a wrong option is.
    if (error.kind != FailureKind::usage) return 1;
    std::fprintf(stderr, "To install without a window, start it with --silent.\n");
    return exit_code(FailureKind::usage);
  }
  const int status = exit_code(error.kind);
  if (options.progress == ProgressStyle::json) {
    ProgressOutput output(ProgressStyle::json, [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
    });
    const auto log = log_file(current_platform(), kBundleIdentifier, kProductName);
    if (std::error_code ec; log && std::filesystem::exists(*log, ec)) {
      output.tell_log_at(log->string());
    }
    output.failed({true, message, error.kind, error.space_needed}, status);
  }
  return status;
}

#if FETCHWELL_WITH_SHELL
// How long a stopped installation may take to end before the window's process ends anyway.
constexpr std::chrono::seconds kStopGrace{10};

int run_window(int argc, char** argv, const CommandLine& options) {
  // A signal ends the process once the installation has stopped, at once when none runs.
  const auto end_stopped = [](int signal) {
    wait_until_no_installation(kStopGrace);
    end_process(exit_code(FailureKind::interrupted, signal));
  };
  StopSignals signals(end_stopped,
                      [](int signal) { end_process(exit_code(FailureKind::interrupted, signal)); });
  shell::ShellConfig config;
  config.page = shell::embedded_page();
  config.install = [&options, stop = signals.token()](const InstallArgs& args,
                                                      const AppHandle& app) {
    InstallCommandSettings settings = default_install_command_settings();
    settings.pipeline.outage_limit = options.network_timeout;
    settings.pipeline.stop = stop;
    run_install_command(args, app, settings);
  };
  config.debug = options.debug;
  auto status = shell::run_shell(argc, argv, config);
  if (!status) return fatal(options, status.failure());
  return status.value();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A host that closes its connection early must not kill the process through a write.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string program = program_name(argv[0]);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  const CommandLine& options = parsed.options;
  const std::optional<std::string> wrong =
      parsed.error ? parsed.error : proxy_option_error(options);
  if (wrong) {
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), wrong->c_str(),
                 usage_text(program).c_str());
    // A script that asked for JSON reads this outcome the same way as any other. Nothing was
    // started, not even the log: the line names none.
    const int status = exit_code(FailureKind::usage);
    if (options.progress == ProgressStyle::json) {
      ProgressOutput(ProgressStyle::json, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
      }).failed({true, *wrong, FailureKind::usage, std::nullopt}, status);
    }
    return status;
  }
  if (options.help) {
    std::fputs(help_text(program).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version_text().c_str(), stdout);
    return 0;
  }

  auto setup = log::default_setup(options.debug, log_dir(current_platform(), kBundleIdentifier));
  if (!setup) return fatal(options, setup.failure());
  // Standard output carries the progress of an unattended run: the log goes to its file only.
  if (options.silent) setup->to_stdout = false;
  if (auto opened = log::setup(setup.value()); !opened) return fatal(options, opened.failure());
  // A release of many components needs more than the default on macOS (256).
  if (auto raised = raise_descriptor_limit(); !raised) {
    log::get(log::kMain)->warn("{}", raised.error());
  }
  if (!parse_semantic_version(kVersion)) {
    return fatal(options, fail("invalid version " + std::string(kVersion)));
  }
  if (auto proxies = set_up_proxies(options); !proxies) return fatal(options, proxies.failure());

  if (options.silent) end_process(run_silent(options));
#if FETCHWELL_WITH_SHELL
  return run_window(argc, argv, options);
#else
  std::fprintf(stderr, "%s: this build has no window; install with --silent\n%s", program.c_str(),
               usage_text(program).c_str());
  return exit_code(FailureKind::usage);
#endif
}
