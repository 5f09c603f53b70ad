#include "core/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace fetchwell {

namespace {

// Where the handler writes the number of each signal; -1 while no StopSignals lives.
std::atomic<int> SIGNAL_PIPE{-1};

// The byte that tells the signal thread to end.
constexpr unsigned char kClosing = 0;

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal the thread has yet to read: this one may be dropped.
  [[maybe_unused]] const ssize_t written = ::write(SIGNAL_PIPE.load(), &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> after_stop, std::function<void(int)> on_second)
    : after_stop_(std::move(after_stop)), on_second_(std::move(on_second)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // no pipe: the signals keep their usual effect
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);      // a handler must never wait
  read_fd_ = fds[0];
  SIGNAL_PIPE.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // nothing else in the process has to expect EINTR
  ::sigaction(SIGINT, &action, &old_int_);
  ::sigaction(SIGTERM, &action, &old_term_);
  thread_ = std::thread([this] { run(); });
}

StopSignals::~StopSignals() {
  if (read_fd_ < 0) return;
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  const int write_fd = SIGNAL_PIPE.exchange(-1);
  [[maybe_unused]] const ssize_t written = ::write(write_fd, &kClosing, 1);
  thread_.join();
  ::close(write_fd);
  ::close(read_fd_);
}

void StopSignals::run() {
  for (;;) {
    unsigned char byte = kClosing;
    const ssize_t n = ::read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kClosing) return;
    const int signal = byte;
    int first = 0;
    log::get(log::kMain)->warn("{} received: stopping", signal == SIGINT ? "SIGINT" : "SIGTERM");
    if (received_.compare_exchange_strong(first, signal)) {
      stop_.request_stop();
      if (after_stop_) after_stop_(signal);
    } else if (on_second_) {
      on_second_(signal);
    }
  }
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace fetchwell
