/*
 * Calls run_on_pool with 0, 1, 3 and 2000 indices and a limit of four threads, and checks, through
 * counters the callback shares, that each index is called exactly once, that no more than four
 * calls overlap and that the calling thread runs none of them.
 */
#include "core/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace fetchwell {
namespace {

TEST(TaskPool, EveryIndexOnceOnAtMostTheGivenThreads) {
  for (const std::size_t count : {0u, 1u, 3u, 2000u}) {
    std::vector<std::atomic<int>> calls(count);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;

    run_on_pool(count, 4, [&](std::size_t i) {
      const int now = ++running;
      // Raises the peak to now unless a higher one is stored already. A failed exchange reloads
      // seen, so the loop ends once seen has reached now.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      std::this_thread::yield();
      ++calls[i];
      --running;
    });

    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << count << ": " << i;
    EXPECT_LE(most.load(), 4) << count;
    EXPECT_LE(threads.size(), std::min<std::size_t>(count, 4)) << count;
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "the caller only waits";
  }
}

}  // namespace
}  // namespace fetchwell
