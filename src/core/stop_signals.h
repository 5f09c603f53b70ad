// SIGINT and SIGTERM, handled as ordinary code on a thread of their own: the handler only tells
// that thread which signal came (through a pipe, as little as a handler may do), whichever thread
// the system delivered it to, the web engine's included. The first signal asks the installation
// to stop (it ends between its steps, its staging folders removed, the live folders as they
// were, the downloaded bytes kept); a second one ends the process at once.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

namespace fetchwell {

class StopSignals {
 public:
  // Takes SIGINT and SIGTERM for the process. On the first signal the stop is requested and
  // `after_stop` runs with the signal's number; on each further one `on_second` runs, which is
  // to end the process. Both run on the signal thread. Only one lives at a time.
  StopSignals(std::function<void(int signal)> after_stop,
              std::function<void(int signal)> on_second);
  // Gives the signals back to their former handling.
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
  int read_fd_ = -1;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  std::thread thread_;
};

// Ends the process with `status` at once: output flushed, and no destructor run under threads
// that may still be working (a report upload, a tracking visit).
[[noreturn]] void end_process(int status);

}  // namespace fetchwell
