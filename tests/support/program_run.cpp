#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace fetchwell::testing {

std::vector<std::string> program_environment(const std::filesystem::path& home,
                                             const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<std::string> with_preload(std::vector<std::string> environment,
                                      const std::string& library) {
  constexpr std::string_view kAsan = "ASAN_OPTIONS=";
  constexpr std::string_view kOrder = "verify_asan_link_order=0";
  const auto asan =
      std::find_if(environment.begin(), environment.end(),
                   [&](const std::string& entry) { return entry.starts_with(kAsan); });
  if (asan == environment.end()) {
    environment.push_back(std::string(kAsan) + std::string(kOrder));
  } else {
    *asan += (asan->size() > kAsan.size() ? ":" : "") + std::string(kOrder);
  }
  environment.push_back("LD_PRELOAD=" + library);
  return environment;
}

ProgramRun::ProgramRun(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + program);
  }
  reader_ = std::thread([this, out_fd = out[0], err_fd = err[0]] { read_output(out_fd, err_fd); });
}

ProgramRun::~ProgramRun() {
  if (!reaped_) {
    kill_group(SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void ProgramRun::send(int signal) const { ::kill(pid_, signal); }

void ProgramRun::kill_group(int signal) const { ::kill(-pid_, signal); }

std::optional<int> ProgramRun::wait(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (Clock::now() > deadline) {
      kill_group(SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      if (reader_.joinable()) reader_.join();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reaped_ = true;
  // What it wrote is all read once its end is seen (a child of its own may hold the pipes a
  // little longer; it is ended with the group).
  kill_group(SIGKILL);
  if (reader_.joinable()) reader_.join();
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

bool ProgramRun::wait_for_line(const std::function<bool(const std::string&)>& matches,
                               std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      if (matches(lines_[seen].text)) return true;
    }
    if (closed_) return false;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size()) {
      return false;
    }
  }
}

std::vector<ProgramRun::Line> ProgramRun::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ProgramRun::last_line() const {
  std::lock_guard lock(mutex_);
  return lines_.empty() ? std::string() : lines_.back().text;
}

std::string ProgramRun::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

void ProgramRun::read_output(int out_fd, int err_fd) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<char, 8192> buffer;
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (i == 1) {
        err_.append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      partial_.append(buffer.data(), static_cast<std::size_t>(n));
      for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
        lines_.push_back({Clock::now(), partial_.substr(0, end)});
        partial_.erase(0, end + 1);
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  if (!partial_.empty()) lines_.push_back({Clock::now(), partial_});
  closed_ = true;
  changed_.notify_all();
}

}  // namespace fetchwell::testing
