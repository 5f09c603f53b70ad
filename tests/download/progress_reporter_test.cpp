/*
 * Drives a progress reporter on its own thread with scripted messages and compares the events it
 * emits with the percentages expected. Messages go through a channel whose sender is dropped after
 * the last one, which lets the reporter end. The recorded events are read only after the join, so
 * the list is complete by then.
 */
#include "download/progress_reporter.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/event_recorder.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using testing::EventRecorder;

// Sends `messages` in order through a channel to a reporter and returns the events' progress
// values (null for no number), after the reporter has ended.
std::vector<json> progress_of(const std::vector<ProgressMessage>& messages, std::uint64_t total,
                              EventRecorder& events) {
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  // No beat comes within the test: every event is a message's.
  std::thread reporter([receiver = std::move(receiver), total, sink = events.sink()]() mutable {
    run_progress_reporter(std::move(receiver), total, sink, std::chrono::hours(24));
  });
  for (const auto& message : messages) sender.send(message);
  // Must come before the join: the reporter keeps receiving while a sender exists, so the join
  // would otherwise not return.
  sender.reset();
  reporter.join();
  std::vector<json> progress;
  for (const auto& payload : events.payloads(kInstallStateChanged)) {
    EXPECT_EQ(payload["state"], "Downloading");
    EXPECT_TRUE(payload["role"].is_null());
    EXPECT_EQ(payload["total_bytes"], total);
    progress.push_back(payload["progress"]);
  }
  return progress;
}

TEST(ProgressReporterTest, OneEventPerMessageFromTheLatestCountOfEachKey) {
  struct Case {
    std::string what;
    std::vector<ProgressMessage> messages;
    std::uint64_t total;
    std::vector<json> progress;
  };
  // A key's new count replaces its old one. In the first case 10 of 200 gives 5, then 10 + 30
  // gives 20, then 40 + 30 gives 35. The cap turns 110 of 100 into 100, and a total of 0 yields
  // null, as there is nothing to divide by.
  const std::vector<Case> cases = {
      {"counts add up across keys",
       {{"a", 10}, {"b", 30}, {"a", 40}},
       200,
       {json(5.0), json(20.0), json(35.0)}},
      {"the sum is capped at the total", {{"a", 40}, {"b", 70}}, 100, {json(40.0), json(100.0)}},
      {"a repeated attempt lowers the progress",
       {{"a", 50}, {"b", 20}, {"a", 0}, {"a", 10}},
       100,
       {json(50.0), json(70.0), json(20.0), json(30.0)}},
      {"a total of 0 has no number", {{"a", 0}, {"a", 5}}, 0, {json(nullptr), json(nullptr)}},
      {"no message, no event", {}, 100, {}},
  };
  for (const auto& c : cases) {
    EventRecorder events;
    EXPECT_EQ(progress_of(c.messages, c.total, events), c.progress) << c.what;
  }
}

}  // namespace
}  // namespace fetchwell
