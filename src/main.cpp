// Process entry: choose the log level, set up logging before anything else, check the version,
// then hand over to the window shell. Nothing else lives here.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "identity.h"
#include "install_command.h"
#include "log.h"
#include "platform/descriptor_limit.h"
#include "shell/app_shell.h"
#include "shell/embedded_page.h"

namespace {

int fatal(const std::string& error) {
  const std::string message = "running the application failed: " + error;
  fetchwell::log::get(fetchwell::log::kMain)->critical("{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A host that closes its connection early must not kill the process through a write.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool debug = fetchwell::log::debug_requested(args);
  auto setup = fetchwell::log::default_setup(debug);
  if (!setup) return fatal(setup.error());
  if (auto opened = fetchwell::log::setup(setup.value()); !opened) return fatal(opened.error());
  // A release of many components needs more than the default on macOS (256).
  if (auto raised = fetchwell::raise_descriptor_limit(); !raised) {
    fetchwell::log::get(fetchwell::log::kMain)->warn("{}", raised.error());
  }

  if (!fetchwell::parse_semantic_version(fetchwell::kVersion)) {
    return fatal("invalid version " + std::string(fetchwell::kVersion));
  }

  fetchwell::shell::ShellConfig config;
  config.page = fetchwell::shell::embedded_page();
  config.install = fetchwell::install_command;
  config.debug = debug;
  auto status = fetchwell::shell::run_shell(argc, argv, config);
  if (!status) return fatal(status.error());
  return status.value();
}
