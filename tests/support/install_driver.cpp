#include "support/install_driver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/program_run.h"

namespace fetchwell::testing {

namespace {

std::vector<std::string> driver_environment(const std::filesystem::path& home,
                                            const DriverOptions& options) {
  std::vector<std::string> env = program_environment(home);
  if (!options.no_one_step_swap && !options.kill_at_rename) return env;
  env = with_preload(std::move(env), FETCHWELL_RENAME_FAULTS);
  if (options.no_one_step_swap) env.push_back("FETCHWELL_TEST_NO_EXCHANGE=1");
  if (options.kill_at_rename) {
    const DriverPlaces places = driver_places(home);
    env.push_back("FETCHWELL_TEST_KILL_AT_RENAME=" + std::to_string(*options.kill_at_rename));
    env.push_back("FETCHWELL_TEST_RENAMES_IN=" + places.applications.string() + ":" +
                  places.data.string() + ":" + places.components.string());
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

DriverPlaces driver_places(const std::filesystem::path& home) {
  const auto data = home / ".local" / "share" / "Orvella";
  return {home / "Applications", home / "Applications" / "Orvella.app", data,
          data / "com.orvella.tarnix.converter", data / "componments.json"};
}

pid_t start_driver(const std::filesystem::path& home, const std::string& feed,
                   const DriverOptions& options) {
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> env_texts = driver_environment(home, options);
  std::vector<std::string> arg_texts = {FETCHWELL_PROGRAM, "--silent", "--progress", "none",
                                        "--feed-url",      feed};
  std::vector<char*> env = pointers(env_texts);
  std::vector<char*> argv = pointers(arg_texts);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (options.descriptor_limit) {
      const rlimit limit{*options.descriptor_limit, *options.descriptor_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

int wait_driver(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("cannot wait for the driver");
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

int run_driver(const std::filesystem::path& home, const std::string& feed,
               const DriverOptions& options) {
  return wait_driver(start_driver(home, feed, options));
}

}  // namespace fetchwell::testing
