#include "shell/job_threads.h"

#include <algorithm>

namespace fetchwell::shell {

JobThreads::~JobThreads() {
  std::vector<std::unique_ptr<Job>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  // Destroying each jthread joins it: the jobs take no stop request and run to their end.
  jobs.clear();
}

void JobThreads::spawn(std::function<void()> job) {
  std::vector<std::unique_ptr<Job>> finished;
  std::lock_guard lock(mutex_);
  auto finished_begin = std::stable_partition(jobs_.begin(), jobs_.end(),
                                              [](const auto& j) { return !j->done.load(); });
  std::move(finished_begin, jobs_.end(), std::back_inserter(finished));
  jobs_.erase(finished_begin, jobs_.end());

  auto entry = std::make_unique<Job>();
  Job* raw = entry.get();
  raw->thread = std::jthread([raw, job = std::move(job)] {
    job();
    raw->done = true;
  });
  jobs_.push_back(std::move(entry));
  // `finished` is destroyed here, joining threads that have already returned.
}

std::size_t JobThreads::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace fetchwell::shell
