// SIGINT and SIGTERM taken by the program: the first asks to stop, a further one is the last
// resort, and whichever thread the system hands a signal to, it reaches the signal thread.
#include "core/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fetchwell {
namespace {

TEST(StopSignals, TheFirstSignalStopsAndAFurtherOneIsTheLastResort) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, int>> seen;
  const auto note = [&](const char* what, int signal) {
    std::lock_guard lock(mutex);
    seen.emplace_back(what, signal);
    changed.notify_all();
  };
  {
    StopSignals signals([&](int signal) { note("stop", signal); },
                        [&](int signal) { note("again", signal); });
    EXPECT_FALSE(signals.token().stop_requested());
    EXPECT_EQ(signals.received(), 0);

    // Sent from a thread that never heard of the signal thread, as the system may deliver it.
    std::thread([] { ::raise(SIGTERM); }).join();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 1; }));
    lock.unlock();
    EXPECT_TRUE(signals.token().stop_requested());
    EXPECT_EQ(signals.received(), SIGTERM);

    ::raise(SIGINT);
    lock.lock();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
    EXPECT_EQ(signals.received(), SIGTERM) << "the first one is what the stop was for";
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"stop", SIGTERM}, {"again", SIGINT}}));
  // Given back: the former handling is in place again.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace fetchwell
