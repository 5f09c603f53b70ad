// The worker threads that run the commands which must not block the UI thread (install,
// quit_app). Each job gets a thread of its own; the threads are owned here, finished ones are
// joined on the next spawn, and the rest are waited for on destruction (a job takes no stop
// request: it runs to its end).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fetchwell::shell {

class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads();
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Any thread. Starts `job` on a new thread.
  void spawn(std::function<void()> job);

  // Threads not yet joined (running, or finished since the last spawn).
  std::size_t size() const;

 private:
  struct Job {
    std::atomic<bool> done = false;
    std::jthread thread;
  };

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace fetchwell::shell
