#include "core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(ChannelTest, SendersWaitWhileFull) {
  auto [sender, receiver] = make_channel<int>(2);
  std::atomic<int> sent = 0;
  std::jthread producer([&, s = std::move(sender)] {
    for (int i = 0; i < 5; ++i) {
      s.send(i);
      ++sent;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sent.load(), 2);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(receiver.recv(), i);
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::jthread blocked([s = sender] { EXPECT_FALSE(s.send(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  receiver.close();
  blocked.join();
  EXPECT_FALSE(sender.send(3));
}

}  // namespace
}  // namespace fetchwell
