// SIGINT and SIGTERM, taken on a thread of their own instead of in a signal handler, so that
// stopping an installation is ordinary code: the first signal asks the installation to stop (it
// ends between its steps, its staging folders removed, the live folders as they were, the
// downloaded bytes kept); a second one ends the process at once.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace fetchwell {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts afterwards, so
  // it must be made before any other thread exists. On the first signal the stop is requested
  // and `after_stop` runs with the signal's number; on a second one `on_second` runs, which is
  // to end the process. Both run on the signal thread.
  StopSignals(std::function<void(int signal)> after_stop,
              std::function<void(int signal)> on_second);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  std::stop_token token() const { return stop_.get_token(); }
  // The first signal that came, 0 while none has.
  int received() const { return received_.load(); }

 private:
  void run();

  std::function<void(int)> after_stop_;
  std::function<void(int)> on_second_;
  std::stop_source stop_;
  std::atomic<int> received_{0};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// Ends the process with `status` at once: output flushed, and no destructor run under threads
// that may still be working (a report upload, a tracking visit).
[[noreturn]] void end_process(int status);

}  // namespace fetchwell
