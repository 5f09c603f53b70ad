#include "core/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fetchwell {
namespace {

TEST(ChannelTest, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto [sender, receiver] = make_channel<int>(4);
  std::vector<std::jthread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([p, s = sender] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(s.send(p * 1000 + i));
    });
  }
  sender.reset();
  std::vector<int> last(3, -1);
  int count = 0;
  while (auto value = receiver.recv()) {
    const int p = *value / 1000;
    EXPECT_GT(*value % 1000, last[p]);
    last[p] = *value % 1000;
    ++count;
  }
  EXPECT_EQ(count, 3000);
}

// What happened, in the order it happened, across threads.
class Happenings {
 public:
  void add(std::string what) {
    std::lock_guard lock(mutex_);
    list_.push_back(std::move(what));
    changed_.notify_all();
  }
  bool wait_for(const std::string& what) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(list_.begin(), list_.end(), what) != list_.end();
    });
  }
  // Where `what` is in the list (its size when it is not there).
  std::size_t place(const std::string& what) {
    std::lock_guard lock(mutex_);
    return std::find(list_.begin(), list_.end(), what) - list_.begin();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> list_;
};

// With two places, the third value goes in only once the first has been taken out: each send
// past the capacity returns after the receiver asked for the value two before it.
TEST(ChannelTest, SendersWaitWhileFull) {
  auto [sender, receiver] = make_channel<int>(2);
  Happenings happened;
  std::jthread producer([&, s = std::move(sender)] {
    for (int i = 0; i < 5; ++i) {
      s.send(i);
      happened.add("sent " + std::to_string(i));
    }
  });
  // The channel is full: a producer that did not wait would be through its sends already.
  ASSERT_TRUE(happened.wait_for("sent 1"));
  for (int i = 0; i < 5; ++i) {
    happened.add("asking for " + std::to_string(i));
    EXPECT_EQ(receiver.recv(), i);
  }
  producer.join();
  for (int i = 2; i < 5; ++i) {
    EXPECT_GT(happened.place("sent " + std::to_string(i)),
              happened.place("asking for " + std::to_string(i - 2)))
        << i;
  }
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  Happenings happened;
  std::jthread blocked([&, s = sender] {
    happened.add("sending");
    EXPECT_FALSE(s.send(2));
  });
  ASSERT_TRUE(happened.wait_for("sending"));  // into a full channel, where it waits
  receiver.close();
  blocked.join();
  EXPECT_FALSE(sender.send(3));
}

}  // namespace
}  // namespace fetchwell
