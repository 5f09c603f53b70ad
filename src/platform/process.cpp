#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "core/system_error.h"
#include "core/unique_fd.h"
#include "platform/pipe.h"

extern char** environ;

namespace fetchwell {

namespace {

// posix_spawn wants mutable C strings; they point into `args`, which must outlive the call.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

  // The child starts with every signal at its default and none blocked, whatever this process
  // ignores (we ignore SIGPIPE) or blocks.
  void reset_signals(short extra_flags) {
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    SpawnSetup& setup) {
  auto argv = make_argv(program, args);
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return fail(errno_text(rc));
  return pid;
}

// Reads both pipes until each reports its end.
void collect(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  std::array<char, 8192> buffer;
  int open = 2;
  while (open > 0) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
}

// The children run_process waits for, and whether the installation they work for was stopped.
struct Children {
  std::mutex mutex;
  std::set<pid_t> running;
  bool stopped = false;
};

Children& children() {
  static Children CHILDREN;
  return CHILDREN;
}

void end_children() {
  Children& all = children();
  std::lock_guard lock(all.mutex);
  all.stopped = true;
  // A pid stays ours until it is reaped, and it leaves the set before that: no other process
  // can be hit.
  for (const pid_t pid : all.running) ::kill(pid, SIGKILL);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program,
                                  const std::vector<std::string>& args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return out_pipe.failure();
  auto err_pipe = make_pipe();
  if (!err_pipe) return err_pipe.failure();

  SpawnSetup setup;
  setup.reset_signals(0);
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), out_pipe->write.get(), 1);
  posix_spawn_file_actions_adddup2(setup.actions(), err_pipe->write.get(), 2);

  Children& all = children();
  Result<pid_t> pid = fail("not started");
  {
    // Started and registered in one step, so a stop cannot fall between the two.
    std::lock_guard lock(all.mutex);
    if (all.stopped) return fail(program + " was not started: stopping", FailureKind::interrupted);
    pid = spawn(program, args, setup);
    if (!pid) return pid.failure();
    all.running.insert(pid.value());
  }
  // Only the child may hold the write ends now, so the reads below see its end.
  out_pipe->write = UniqueFd();
  err_pipe->write = UniqueFd();

  ProcessOutput output;
  collect(out_pipe->read, err_pipe->read, output.out, output.err);
  {
    std::lock_guard lock(all.mutex);
    all.running.erase(pid.value());
  }
  const int status = wait_for(pid.value());
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  return output;
}

Result<void> start_detached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  short flags = 0;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;  // the program must not end with our session
#endif
  setup.reset_signals(flags);
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);

  auto pid = spawn(program, args, setup);
  if (!pid) return pid.failure();
  // Collect its exit status whenever it comes so no zombie stays behind; the thread uses
  // nothing but the process id.
  std::thread([child = pid.value()] { wait_for(child); }).detach();
  return {};
}

EndProcessesOnStop::EndProcessesOnStop(std::stop_token stop) {
  callback_.emplace(std::move(stop), std::function<void()>(end_children));
}

EndProcessesOnStop::~EndProcessesOnStop() {
  callback_.reset();  // waits for a stop being handled on another thread
  Children& all = children();
  std::lock_guard lock(all.mutex);
  all.stopped = false;
}

std::string exit_code_text(std::optional<int> exit_code) {
  if (!exit_code) return "None";
  return "Some(" + std::to_string(*exit_code) + ")";
}

}  // namespace fetchwell
