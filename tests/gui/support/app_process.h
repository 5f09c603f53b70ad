// A program started by a GUI test: its own process group (so the web engine's helper processes
// go with it), its own environment, standard output and error captured to files, and an exit
// that can be awaited with a time limit. Whatever is still running at destruction is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fetchwell::gui {

// Environment changes for a child: a value sets the variable, nothing removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class AppProcess {
 public:
  // Starts `argv` with this process's environment changed by `env`; output goes to files in
  // `output_dir`. Throws when the program cannot be started.
  AppProcess(std::vector<std::string> argv, const EnvChanges& env,
             const std::filesystem::path& output_dir);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the process has ended (a signal gives 128 + its number).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  // Ends the process group: SIGTERM, then SIGKILL if it lingers.
  void stop();
  std::string output() const;
  std::string errors() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stdout_file_;
  std::filesystem::path stderr_file_;
};

// Runs a command to its end; its exit status, or -1 when it could not be started.
int run_command(const std::vector<std::string>& argv);

}  // namespace fetchwell::gui
