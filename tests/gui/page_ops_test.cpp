// The page's window-shell operations: what is allowed, what is refused (with the operation named),
// and how arguments are checked before anything happens.
#include "shell/page_ops.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace fetchwell::shell {
namespace {

using Json = nlohmann::json;

// Takes the place of the window and the event queue: the callbacks given to PageOps only write
// into these fields, so a test can check what an operation did as well as what it answered. They
// capture this, so a Recorder must outlive the PageOps made from it and stay at the same address;
// the tests declare it first for that reason.
struct Recorder {
  std::vector<std::pair<int, int>> sizes;
  int closes = 0;
  int shows = 0;
  std::vector<std::pair<std::string, std::string>> emitted;

  PageOps make() {
    return PageOps(WindowControl{[this](int w, int h) { sizes.emplace_back(w, h); },
                                 [this] { ++closes; }, [this] { ++shows; }},
                   [this](std::string_view event, std::string payload) {
                     // The event name arrives as a view, so it is copied into a string that stays
                     // valid after the call.
                     emitted.emplace_back(std::string(event), std::move(payload));
                     return true;
                   });
  }
};

TEST(ShellPageOps, SubscriptionsFollowListenAndUnlisten) {
  Recorder recorder;
  PageOps ops = recorder.make();
  EXPECT_FALSE(ops.listening(kCloseRequestedEvent));
  ASSERT_TRUE(ops.run("event.listen", {{"event", "window:close-requested"}}));
  ASSERT_TRUE(ops.run("event.listen", {{"event", "install_finished"}}));
  EXPECT_TRUE(ops.listening(kCloseRequestedEvent));
  EXPECT_TRUE(ops.listening("install_finished"));
  EXPECT_FALSE(ops.listening("install_state_changed"));

  // Both names are subscribed here, so this also shows that unlisten removes just the one it is
  // given.
  ASSERT_TRUE(ops.run("event.unlisten", {{"event", "window:close-requested"}}));
  EXPECT_FALSE(ops.listening(kCloseRequestedEvent));
  EXPECT_TRUE(ops.listening("install_finished"));

  // install_finished is still subscribed at this point; otherwise the check below would pass
  // without anything being forgotten.
  ops.forget_listeners();
  EXPECT_FALSE(ops.listening("install_finished"));
}

TEST(ShellPageOps, EmitQueuesTheEventWithItsPayload) {
  Recorder recorder;
  PageOps ops = recorder.make();
  ASSERT_TRUE(ops.run("event.emit", {{"event", "page:note"}, {"payload", {{"a", "b\"c"}}}}));
  ASSERT_TRUE(ops.run("event.emit", {{"event", "page:bare"}}));
  ASSERT_EQ(recorder.emitted.size(), 2u);
  EXPECT_EQ(recorder.emitted[0].first, "page:note");
  // Parsed before comparing, so spacing and the way the quote is escaped in the text do not
  // matter.
  EXPECT_EQ(Json::parse(recorder.emitted[0].second), Json({{"a", "b\"c"}}));
  // An event sent without a payload carries the JSON text null, not an empty string.
  EXPECT_EQ(recorder.emitted[1].second, "null");
}

TEST(ShellPageOps, SetSizeTakesPositiveNumbersOnly) {
  struct Case {
    Json args;
    std::optional<std::pair<int, int>> size;
  };
  // Fractions round to the nearest whole number: 379.6 becomes 380, where truncation would give
  // 379. Numeric text such as "640" is not converted, and 1e9 is refused although it fits a 32-bit
  // int, so there is an upper bound as well as a lower one.
  const Case cases[] = {
      {{{"width", 640}, {"height", 420}}, std::pair{640, 420}},
      {{{"width", 586.4}, {"height", 379.6}}, std::pair{586, 380}},
      {{{"width", "640"}, {"height", 420}}, std::nullopt},
      {{{"width", 640}}, std::nullopt},
      {{{"width", 0}, {"height", 420}}, std::nullopt},
      {{{"width", -5}, {"height", 420}}, std::nullopt},
      {{{"width", 640}, {"height", 1e9}}, std::nullopt},
      {{{"width", nullptr}, {"height", 420}}, std::nullopt},
      {Json::array({640, 420}), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new recorder for each case keeps an earlier accepted size out of the counts below.
    Recorder recorder;
    PageOps ops = recorder.make();
    auto result = ops.run("window.setSize", c.args);
    if (c.size) {
      EXPECT_TRUE(result) << c.args.dump();
      ASSERT_EQ(recorder.sizes.size(), 1u) << c.args.dump();
      EXPECT_EQ(recorder.sizes[0], *c.size);
    } else {
      ASSERT_FALSE(result) << c.args.dump();
      EXPECT_NE(result.error().find("window.setSize"), std::string::npos) << result.error();
      // A refusal must come before the resize callback runs, not merely be reported after it.
      EXPECT_TRUE(recorder.sizes.empty()) << c.args.dump();
    }
  }
}

TEST(ShellPageOps, AnswersNameVersionAndClose) {
  Recorder recorder;
  PageOps ops = recorder.make();
  auto name = ops.run("app.getName", Json::object());
  auto version = ops.run("app.getVersion", Json::object());
  ASSERT_TRUE(name);
  ASSERT_TRUE(version);
  EXPECT_EQ(name.value(), "Orvella Installer");
  EXPECT_EQ(version.value(), "1.1.1");
  ASSERT_TRUE(ops.run("window.show", Json::object()));
  EXPECT_EQ(recorder.shows, 1);
  ASSERT_TRUE(ops.run("window.close", Json::object()));
  EXPECT_EQ(recorder.closes, 1);
}

TEST(ShellPageOps, RefusesEverythingElseNamingTheOperation) {
  Recorder recorder;
  PageOps ops = recorder.make();
  // Names match exactly: event.Listen differs from an accepted operation only by its capital
  // letter.
  for (const char* name : {"window.center", "window.setPosition", "window.create", "shell.open",
                           "app.hide", "notification.show", "fs.readFile", "event.Listen", ""}) {
    auto result = ops.run(name, Json::object());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "operation " + std::string(name) + " is not allowed");
  }
  // These operations are allowed, so the refusal comes from their arguments: none of the three
  // objects holds a usable event name. Only the operation's name is required in the error, not its
  // full wording.
  for (const char* name : {"event.listen", "event.unlisten", "event.emit"}) {
    for (const Json& args : {Json::object(), Json{{"event", 5}}, Json{{"event", ""}}}) {
      auto result = ops.run(name, args);
      ASSERT_FALSE(result) << name << " " << args.dump();
      EXPECT_NE(result.error().find(name), std::string::npos) << result.error();
    }
  }
  // One recorder serves both loops, so these checks cover every refused call above.
  EXPECT_TRUE(recorder.sizes.empty());
  EXPECT_EQ(recorder.closes, 0);
  EXPECT_EQ(recorder.shows, 0);
  EXPECT_TRUE(recorder.emitted.empty());
}

}  // namespace
}  // namespace fetchwell::shell
