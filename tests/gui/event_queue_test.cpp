// The batching queue between emitting threads and the UI thread: order, completeness across
// threads, one wake per pending drain, batch size limits, filtering, payload safety and field
// order, and the collapsing and spacing of download progress.
#include "shell/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace fetchwell::shell {
namespace {

using Json = nlohmann::json;
using Clock = EventQueue::Clock;
using namespace std::chrono_literals;

// The events a delivery script hands to the page, read back from its JSON array.
Json delivered(const std::string& script) {
  // The && guard makes the script do nothing while the page has not defined window.__fetchwell.
  const std::string prefix = "window.__fetchwell&&window.__fetchwell.deliver(";
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  // The 2 is the length of the closing ");", so what remains is the bare JSON array.
  return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
}

// Listens to every event, for tests that are not about filtering.
const EventQueue::Wanted kAll = [](std::string_view) { return true; };

TEST(ShellEventQueue, DeliversInOrderAsOneScript) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  EXPECT_TRUE(queue.push("install_state_changed", R"({"state":"Parsing","role":null})"));
  EXPECT_TRUE(queue.push("install_finished", R"({"error":false,"message":null})"));
  EXPECT_TRUE(queue.push("install_state_changed", "3"));
  EXPECT_EQ(wakes, 1) << "one drain is enough for everything queued before it runs";

  // A limit of 1 << 20 bytes is far above these few events, so the size never splits the batch.
  // The time is passed in, which lets a test choose it.
  auto batch = queue.take(1 << 20, kAll, Clock::now());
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
    auto batch = queue.take(1024, kAll, Clock::now());
    more = batch.more;
    // The fixed text around the events is 51 characters: 47 of prefix, 2 of ending and 2 array
    // brackets. The allowance of 64 covers it.
    EXPECT_LE(batch.script.size(), 1024u + 64u) << "a batch stops near its size limit";
    // Each payload is its own push number, so counting on across batches catches a lost, repeated
    // or reordered event.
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
  // The event is 5002 bytes against a limit of 100. A batch must accept its first event whatever
  // the size, or that event would stay at the front and block the queue for good.
  auto batch = queue.take(100, kAll, Clock::now());
  EXPECT_EQ(batch.events, 1u);
  EXPECT_FALSE(batch.more);
}

TEST(ShellEventQueue, DropsEventsThePageDoesNotListenTo) {
  EventQueue queue([] {});
  ASSERT_TRUE(queue.push("install_state_changed", "1"));
  ASSERT_TRUE(queue.push("other", "2"));
  ASSERT_TRUE(queue.push("install_state_changed", "3"));
  // The filter runs when events are taken, not when they are pushed: push accepted "other" above,
  // and it is dropped here.
  auto batch = queue.take(
      1 << 20, [](std::string_view e) { return e == "install_state_changed"; }, Clock::now());
  EXPECT_EQ(batch.events, 2u);
  EXPECT_EQ(delivered(batch.script), Json::parse(R"([["install_state_changed",1],
                                                      ["install_state_changed",3]])"));

  ASSERT_TRUE(queue.push("other", "4"));
  auto nothing = queue.take(
      1 << 20, [](std::string_view) { return false; }, Clock::now());
  // Unwanted events are discarded rather than kept for later, so a fully filtered queue yields no
  // script and asks for no further drain.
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
  // A refused payload queues nothing, so there is nothing to wake the UI thread for.
  EXPECT_EQ(wakes, 0);

  // The name holds a quote and brackets that would close the string and the call if left
  // unescaped. Reading it back unchanged below shows that it was escaped.
  ASSERT_TRUE(queue.push("a\"]);alert(1);//", "\"\\u2028</script>\""));
  // Unlike the payloads refused above, this one is well-formed JSON apart from one bad byte, so it
  // is accepted and repaired.
  ASSERT_TRUE(queue.push("bad-utf8", "\"\xff\""));
  auto batch = queue.take(1 << 20, kAll, Clock::now());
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
      auto batch = queue.take(4096, kAll, Clock::now());
      if (!batch.script.empty()) {
        for (auto& entry : delivered(batch.script)) received.push_back(std::move(entry));
      }
      // The exit test comes before the flag is read. An event may be pushed after this round's
      // take but before the producers finish, so one more take must follow once the flag is seen
      // to be false, and go on while more is set.
      if (last_round && !batch.more) break;
      if (!producing) last_round = true;
      std::this_thread::yield();
    }
  });
  {
    // The jthreads join when this block ends, so every push has returned before the flag is
    // cleared.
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
  // Until this join only the consumer touches received, so the vector needs no lock.
  consumer.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  // Threads may interleave freely; only the order within each thread is promised.
  for (const auto& entry : received) {
    const int t = entry[1]["thread"];
    EXPECT_EQ(entry[1]["seq"], next[t]++) << "thread " << t;
  }
  // How often the queue runs empty depends on the race, so only a lower bound can be checked.
  EXPECT_GE(wakes.load(), 1);
}

TEST(ShellEventQueue, KeepsThePayloadsFieldOrderAndNumberForms) {
  EventQueue queue([] {});
  const std::string state =
      R"({"state":"Downloading","role":null,"progress":50.0,"total_bytes":73400320})";
  const std::string result = R"({"error":true,"message":"Download failed"})";
  const std::string reversed = R"({"z":1,"a":{"y":2,"b":3}})";
  ASSERT_TRUE(queue.push("install_state_changed", state));
  ASSERT_TRUE(queue.push("install_finished", result));
  ASSERT_TRUE(queue.push("other", reversed));
  // The raw text is compared because parsing would hide a change: a plain Json object sorts its
  // keys, which would put "a" before "z" in the last payload. The argument is the events joined by
  // commas, without the outer brackets.
  EXPECT_EQ(queue.take(1 << 20, kAll, Clock::now()).script,
            delivery_script(R"(["install_state_changed",)" + state + R"(],["install_finished",)" +
                            result + R"(],["other",)" + reversed + "]"));
}

// A state event in the wire format, marked with its total so a test can tell them apart.
std::string state_event(const char* state, int total) {
  return Json{{"state", state}, {"role", nullptr}, {"progress", nullptr}, {"total_bytes", total}}
      .dump();
}

// The events of a delivery as "<state or event><total>" labels, e.g. "D3" or "I4".
std::vector<std::string> labels(const std::string& script) {
  std::vector<std::string> out;
  // An empty batch has an empty script, without the prefix that delivered() insists on.
  if (script.empty()) return out;
  for (const auto& entry : delivered(script)) {
    const auto& payload = entry[1];
    // State events shorten to the first letter of their state, others keep their full name:
    // Installing with total 4 gives "I4", install_finished with total 5 gives "install_finished5".
    const std::string kind = entry[0] == "install_state_changed"
                                 ? payload["state"].get<std::string>().substr(0, 1)
                                 : entry[0].get<std::string>();
    out.push_back(kind + std::to_string(payload["total_bytes"].get<int>()));
  }
  return out;
}

TEST(ShellEventQueue, CollapsesOnlyRunsOfDownloadingProgress) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> pushed;  // event, state
    std::vector<std::string> expected;
  };
  // Only neighbours that are both install_state_changed and Downloading merge. Merging across
  // another event would move progress to the wrong side of it.
  const Case cases[] = {
      {"a run keeps its latest",
       {{"install_state_changed", "Downloading"},
        {"install_state_changed", "Downloading"},
        {"install_state_changed", "Downloading"}},
       {"D3"}},
      {"other events split runs and stay in place",
       {{"install_state_changed", "Downloading"},
        {"install_state_changed", "Downloading"},
        {"install_state_changed", "Installing"},
        {"install_state_changed", "Downloading"},
        {"install_finished", "Downloading"},
        {"install_state_changed", "Downloading"},
        {"install_state_changed", "Downloading"}},
       {"D2", "I3", "D4", "install_finished5", "D7"}},
      {"other states never collapse",
       {{"install_state_changed", "Parsing"},
        {"install_state_changed", "Parsing"},
        {"install_state_changed", "Installing"},
        {"install_state_changed", "Installing"}},
       {"P1", "P2", "I3", "I4"}},
      {"another event with the same payload never collapses",
       {{"other", "Downloading"}, {"other", "Downloading"}},
       {"other1", "other2"}},
  };
  for (const auto& c : cases) {
    EventQueue queue([] {});
    int total = 0;
    for (const auto& [event, state] : c.pushed) {
      // Totals count the pushes from 1, so D2 in the second case means that the second push
      // replaced the first.
      ASSERT_TRUE(queue.push(event, state_event(state, ++total)));
    }
    auto batch = queue.take(1 << 20, kAll, Clock::now());
    EXPECT_EQ(labels(batch.script), c.expected) << c.name;
    EXPECT_FALSE(batch.more) << c.name;
    // The spacing applies between batches, not inside one: D2, D4 and D7 leave together.
    EXPECT_FALSE(batch.hold_until) << c.name;
  }
}

TEST(ShellEventQueue, ProgressGoesOutAtMostEveryHundredMillisecondsAndHoldsWhatFollows) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  // All later times are offsets from this one, so the test never sleeps.
  const auto t0 = Clock::now();
  const auto progress = [&](int total) {
    ASSERT_TRUE(queue.push("install_state_changed", state_event("Downloading", total)));
  };

  progress(1);
  // The first progress has nothing to wait for; sending it starts the interval at t0.
  EXPECT_EQ(labels(queue.take(1 << 20, kAll, t0).script), std::vector<std::string>{"D1"});

  // Too soon after the last progress: held, with the drain kept scheduled (no new wake).
  progress(2);
  auto held = queue.take(1 << 20, kAll, t0 + 20ms);
  EXPECT_TRUE(held.script.empty());
  // More stays false because taking again at once would yield nothing; hold_until says when to
  // come back.
  EXPECT_FALSE(held.more);
  EXPECT_EQ(held.hold_until, t0 + EventQueue::kProgressInterval);
  // Replaces the held 2, which is why D3 is released below and D2 never appears.
  progress(3);
  ASSERT_TRUE(queue.push("install_state_changed", state_event("Installing", 4)));
  // One wake was for progress 1 and one for progress 2. The two pushes after that found the drain
  // still scheduled.
  EXPECT_EQ(wakes, 2);
  // Letting Installing overtake the held progress would show the page a download after its install
  // began.
  EXPECT_TRUE(queue.take(1 << 20, kAll, t0 + 99ms).script.empty()) << "Installing waits its turn";
  // The bound is inclusive: exactly 100 ms after the last progress is late enough.
  auto released = queue.take(1 << 20, kAll, t0 + 100ms);
  EXPECT_EQ(labels(released.script), (std::vector<std::string>{"D3", "I4"}));
  EXPECT_FALSE(released.hold_until);

  // What came before waiting progress goes at once.
  ASSERT_TRUE(queue.push("other", state_event("Parsing", 5)));
  progress(6);
  // The release emptied the queue, so event 5 woke the thread and progress 6 did not need to.
  EXPECT_EQ(wakes, 3);
  auto partial = queue.take(1 << 20, kAll, t0 + 150ms);
  EXPECT_EQ(labels(partial.script), std::vector<std::string>{"other5"});
  // The interval runs from the last progress sent, at 100 ms, and the "other" event sent at 150 ms
  // does not restart it.
  EXPECT_EQ(partial.hold_until, t0 + 200ms);
  EXPECT_EQ(labels(queue.take(1 << 20, kAll, t0 + 200ms).script), std::vector<std::string>{"D6"});

  // Drained: the next event wakes the UI thread again.
  progress(7);
  EXPECT_EQ(wakes, 4);
}

}  // namespace
}  // namespace fetchwell::shell
