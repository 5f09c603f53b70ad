// The batching queue between emitting threads and the UI thread: order, completeness across
// threads, one wake per pending drain, batch size limits, filtering and payload safety.
#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace fetchwell::shell {
namespace {

using Json = nlohmann::json;

// The events a delivery script hands to the page, read back from its JSON array.
Json delivered(const std::string& script) {
  const std::string prefix = "window.__fetchwell&&window.__fetchwell.deliver(";
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
}

const EventQueue::Wanted kAll = [](std::string_view) { return true; };

TEST(ShellEventQueue, DeliversInOrderAsOneScript) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  EXPECT_TRUE(queue.push("install_state_changed", R"({"state":"Parsing","role":null})"));
  EXPECT_TRUE(queue.push("install_finished", R"({"error":false,"message":null})"));
  EXPECT_TRUE(queue.push("install_state_changed", "3"));
  EXPECT_EQ(wakes, 1) << "one drain is enough for everything queued before it runs";

  auto batch = queue.take(1 << 20, kAll);
  EXPECT_EQ(batch.events, 3u);
  EXPECT_FALSE(batch.more);
  EXPECT_EQ(delivered(batch.script),
            Json::parse(R"([["install_state_changed",{"state":"Parsing","role":null}],
                            ["install_finished",{"error":false,"message":null}],
                            ["install_state_changed",3]])"));

  // Drained: the next event wakes the UI thread again.
  EXPECT_TRUE(queue.push("install_finished", "null"));
  EXPECT_EQ(wakes, 2);
}

TEST(ShellEventQueue, SplitsLargeFloodsAndKeepsTheDrainScheduled) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.push("tick", std::to_string(i)));

  int next = 0;
  int batches = 0;
  for (bool more = true; more; ++batches) {
    auto batch = queue.take(1024, kAll);
    more = batch.more;
    EXPECT_LE(batch.script.size(), 1024u + 64u) << "a batch stops near its size limit";
    for (const auto& entry : delivered(batch.script)) EXPECT_EQ(entry[1], next++);
  }
  EXPECT_EQ(next, 1000);
  EXPECT_GT(batches, 1);
  EXPECT_EQ(wakes, 1) << "no new wake while the drain is still scheduled";
}

TEST(ShellEventQueue, OneOversizedEventStillGoesOut) {
  EventQueue queue([] {});
  const std::string big = "\"" + std::string(5000, 'x') + "\"";
  ASSERT_TRUE(queue.push("big", big));
  auto batch = queue.take(100, kAll);
  EXPECT_EQ(batch.events, 1u);
  EXPECT_FALSE(batch.more);
}

TEST(ShellEventQueue, DropsEventsThePageDoesNotListenTo) {
  EventQueue queue([] {});
  ASSERT_TRUE(queue.push("install_state_changed", "1"));
  ASSERT_TRUE(queue.push("other", "2"));
  ASSERT_TRUE(queue.push("install_state_changed", "3"));
  auto batch = queue.take(1 << 20, [](std::string_view e) { return e == "install_state_changed"; });
  EXPECT_EQ(batch.events, 2u);
  EXPECT_EQ(delivered(batch.script), Json::parse(R"([["install_state_changed",1],
                                                      ["install_state_changed",3]])"));

  ASSERT_TRUE(queue.push("other", "4"));
  auto nothing = queue.take(1 << 20, [](std::string_view) { return false; });
  EXPECT_EQ(nothing.events, 0u);
  EXPECT_TRUE(nothing.script.empty());
  EXPECT_FALSE(nothing.more);
}

TEST(ShellEventQueue, RefusesPayloadsThatAreNotJsonAndEscapesNames) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  // Each of these would end the delivery script early if pasted in as it is.
  for (const char* payload : {"1]);alert(1);//", "", "{\"a\":", "undefined", "'text'"}) {
    EXPECT_FALSE(queue.push("install_finished", payload)) << payload;
  }
  EXPECT_EQ(wakes, 0);

  ASSERT_TRUE(queue.push("a\"]);alert(1);//", "\"\\u2028</script>\""));
  ASSERT_TRUE(queue.push("bad-utf8", "\"\xff\""));
  auto batch = queue.take(1 << 20, kAll);
  const Json events = delivered(batch.script);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0][0], "a\"]);alert(1);//");
  EXPECT_EQ(events[0][1], "\u2028</script>");
  EXPECT_EQ(events[1][1], "\xEF\xBF\xBD") << "invalid UTF-8 becomes U+FFFD";
}

TEST(ShellEventQueue, EventsFromManyThreadsAllArriveInEachThreadsOrder) {
  std::atomic<int> wakes = 0;
  EventQueue queue([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::atomic<bool> producing = true;
  std::vector<Json> received;
  std::thread consumer([&] {
    // Drains like the UI thread does, racing the producers.
    for (bool last_round = false;;) {
      auto batch = queue.take(4096, kAll);
      if (!batch.script.empty()) {
        for (auto& entry : delivered(batch.script)) received.push_back(std::move(entry));
      }
      if (last_round && !batch.more) break;
      if (!producing) last_round = true;
      std::this_thread::yield();
    }
  });
  {
    std::vector<std::jthread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          queue.push("tick", Json{{"thread", t}, {"seq", i}}.dump());
        }
      });
    }
  }
  producing = false;
  consumer.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const auto& entry : received) {
    const int t = entry[1]["thread"];
    EXPECT_EQ(entry[1]["seq"], next[t]++) << "thread " << t;
  }
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace fetchwell::shell
