// The owned worker threads: jobs run off the calling thread, finished threads are reaped on the
// next spawn, and destruction waits for running jobs instead of leaving them behind.
#include "shell/job_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace fetchwell::shell {
namespace {

using namespace std::chrono_literals;

TEST(ShellJobThreads, RunsJobsOnOtherThreadsAndReapsFinishedOnes) {
  JobThreads jobs;
  std::promise<std::thread::id> ran;
  std::promise<void> through;
  auto through_future = through.get_future();
  std::shared_ptr<int> hold(new int(0), [&](int* gone) {
    delete gone;
    through.set_value();
  });
  jobs.spawn([&, hold = std::move(hold)] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());

  // Once the first thread is through (its job, and `hold` with it, is destroyed only after the
  // job returned and the thread marked itself done), the next spawn joins it.
  ASSERT_EQ(through_future.wait_for(10s), std::future_status::ready);
  std::promise<void> release;
  auto released = release.get_future().share();
  jobs.spawn([released] { released.wait(); });
  EXPECT_EQ(jobs.size(), 1u) << "the finished thread was joined and dropped";
  release.set_value();
}

TEST(ShellJobThreads, DestructionWaitsForRunningJobs) {
  std::atomic<int> finished = 0;
  {
    JobThreads jobs;
    for (int i = 0; i < 3; ++i) {
      jobs.spawn([&] {
        std::this_thread::sleep_for(100ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 3);
}

TEST(ShellJobThreads, JobsMaySpawnJobs) {
  std::promise<void> inner_ran;
  {
    JobThreads jobs;
    jobs.spawn([&] { jobs.spawn([&] { inner_ran.set_value(); }); });
    ASSERT_EQ(inner_ran.get_future().wait_for(10s), std::future_status::ready);
  }
}

}  // namespace
}  // namespace fetchwell::shell
