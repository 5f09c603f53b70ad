#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fetchwell {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> after_stop, std::function<void(int)> on_second)
    : after_stop_(std::move(after_stop)), on_second_(std::move(on_second)) {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { run(); });
}

StopSignals::~StopSignals() {
  // The thread waits in sigwait: a signal sent to it alone wakes it, and it sees it is closing.
  closing_.store(true);
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void StopSignals::run() {
  const sigset_t set = stop_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (closing_.load()) return;
    int first = 0;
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
