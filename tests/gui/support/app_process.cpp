/*
 * Starts a child program in its own process group, with an edited copy of the environment and its
 * output sent to two files, then polls for its exit and signals the whole group to end it. The
 * exit status is collected once and cached, and both the running check and the stop sequence go
 * through that same wait. A separate helper runs one command to its end and shares the argument
 * and status conversions.
 */
#include "support/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

extern char** environ;

namespace fetchwell::gui {

namespace {

// Drops inherited entries named in `changes` before adding new values, so no stale duplicate
// remains. With A=0, B=2, C=3 inherited and changes A to "1" and B to nothing, the result is C=3,
// A=1.
std::vector<std::string> changed_environment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) env.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The result points into `texts`, which must outlive it and stay unmodified; the final null marks
// the end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Exit code 3 stays 3, while death by SIGKILL (9) becomes 137.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

AppProcess::AppProcess(std::vector<std::string> argv, const EnvChanges& env,
                       const std::filesystem::path& output_dir)
    : stdout_file_(output_dir / "stdout.txt"), stderr_file_(output_dir / "stderr.txt") {
  auto env_texts = changed_environment(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid the group id, which lets stop() signal `-pid_`.
  posix_spawnattr_setpgroup(&attributes, 0);
  auto args = pointers(argv);
  auto envp = pointers(env_texts);
  // The error number is the return value, not errno.
  const int error = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

AppProcess::~AppProcess() { stop(); }

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = decode_status(raw);
      break;
    }
    // Checked after the poll, so a zero limit still looks once, as running() needs.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

bool AppProcess::running() { return !wait_exit(std::chrono::milliseconds(0)).has_value(); }

void AppProcess::stop() {
  if (pid_ <= 0) return;
  // The group also holds the web engine's processes, which outlive a killed parent briefly.
  kill(-pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(5))) {
    kill(-pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
  // Needed even after a prompt exit: the wait covers only the group's leader, and other members
  // may still be alive.
  kill(-pid_, SIGKILL);
}

std::string AppProcess::output() const { return testing::read_file(stdout_file_); }

std::string AppProcess::errors() const { return testing::read_file(stderr_file_); }

int run_command(const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  auto args = pointers(copy);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return decode_status(raw);
}

}  // namespace fetchwell::gui
