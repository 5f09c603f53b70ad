#include "support/installer_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace fetchwell::testing {

pid_t start_installer(const std::filesystem::path& home, const std::string& feed) {
  std::string home_var = "HOME=" + home.string();
  std::string path_var = "PATH=/usr/bin:/bin";
  std::string program = FETCHWELL_INSTALL_DRIVER;
  std::string feed_arg = feed;
  char* env[] = {home_var.data(), path_var.data(), nullptr};
  char* argv[] = {program.data(), feed_arg.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execve(argv[0], argv, env);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

int wait_installer(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fetchwell::testing
