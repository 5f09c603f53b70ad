#include "install_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "support/event_recorder.h"
#include "support/gunzip.h"
#include "support/report_host.h"
#include "support/sample_release.h"
#include "support/stand_ins.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::gunzip;

using nlohmann::json;
using testing::EventRecorder;
using testing::publish_release;
using testing::read_file;
using testing::ReleaseHost;
using testing::ReportHost;
using testing::SampleRelease;
using testing::ScopedEnv;
using testing::StandIns;
using testing::TempHome;
using testing::TestHost;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kName = "Orvella Pro";
const std::string kAppId = "com.orvella.pro";

// Waits up to `seconds` for `done`.
bool eventually(const std::function<bool()>& done, int seconds = 10) {
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return done();
}

// Runs `cleanup` when the scope ends, however it ends; declared after a thread, it lets the
// thread finish before the thread is joined.
class Finally {
 public:
  explicit Finally(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {}
  // Locals are destroyed in reverse order, so this runs before the join in the destructor of a
  // thread declared earlier. Without it, a test that leaves early through a failed ASSERT would
  // join a thread still waiting at a closed gate, and hang.
  ~Finally() { cleanup_(); }
  // A copy would run the cleanup a second time.
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> cleanup_;
};

// A feed location whose answer waits until the test opens the gate, then is not a feed.
class GatedFeed {
 public:
  GatedFeed() {
    host_.server().Get("/latest-mac.yml", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the wait, so a test can tell that an installation has reached the feed
      // while the gate is still shut.
      ++requests_;
      std::unique_lock lock(mutex_);
      // The predicate covers a gate opened before the request came: the wait then returns at once.
      // The gate does not close again, so later requests pass straight through.
      opened_.wait(lock, [&] { return open_; });
      res.set_content("version: 1\n", "text/yaml");
    });
    host_.start();
  }
  // The gate opens before the host stops, because a handler still waiting would keep its server
  // thread blocked.
  ~GatedFeed() {
    open();
    host_.stop();
  }
  void open() {
    // The flag changes under the lock, so the change cannot fall between a handler's check of
    // open_ and its going to sleep, where the notification would be lost.
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::string url() const { return host_.url("/latest-mac.yml"); }
  int requests() const { return requests_; }

 private:
  // Declared first and therefore destroyed last, after the mutex and the condition that its
  // handler uses. That is why the destructor stops it explicitly while they still exist.
  TestHost host_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  // Atomic because the handler raises it outside the lock while the test thread reads it.
  std::atomic<int> requests_ = 0;
};

class InstallCommandTest : public ::testing::Test {
 protected:
  // The log is set up here, before each test body. Fatal assertions cannot be used in a
  // constructor, so a failure is thrown instead. The temporary home is a member and thus exists
  // before the log's path is worked out.
  InstallCommandTest() {
    // The installer's log where the report looks for it: under the identifier appId +
    // ".installer", named name + " Installer".
    log_path_ = *log_file(Platform::linux_desktop, kAppId + ".installer", kName + " Installer");
    auto setup = log::setup({true, log_path_.parent_path(), log_path_.filename().string(), false});
    if (!setup) throw std::runtime_error(setup.error());
    app_.emit = events_.sink();
  }

  // Starts from the defaults and points what a test touches at local places: a mirror address
  // where nothing listens, an applications folder inside the temporary home and the fixture's
  // report host. The process arguments are emptied, so a feed location comes from them only where
  // a test puts one in.
  InstallCommandSettings settings() const {
    InstallCommandSettings s = default_install_command_settings();
    s.pipeline.platform = Platform::linux_desktop;
    s.pipeline.mirror_base_url = dead_url("");
    // Joining an empty part leaves the folder with a trailing separator.
    s.pipeline.applications_folder = home_.path() / "Applications" / "";
    s.report = {report_.config_url(), "support@example.com", Platform::linux_desktop};
    s.process_args = {};
    return s;
  }
  InstallArgs args(const std::string& feed_url) const {
    return {kName, kAppId, feed_url, "music", "player", "acme"};
  }
  // A refused connection fails quickly, so an installation given such an address ends without
  // waiting for a timeout.
  static std::string dead_url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(testing::closed_port()) + path;
  }
  std::string log_text() const { return read_file(log_path_); }
  // Counts records whose whole message equals the text: the "] " that closes the record's last
  // bracket must come before it and a line end after it. "quit app" thus matches
  // "[INFO][fetchwell] quit app" but not "quit app now".
  int count(const std::string& message) const {
    const std::string text = log_text();
    const std::string line = "] " + message + "\n";
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  bool logged(const std::string& message) const { return count(message) > 0; }
  std::vector<json> finished() const { return events_.payloads(kInstallFinished); }

  TempHome home_;
  fs::path log_path_;
  EventRecorder events_;
  AppHandle app_;
  ReportHost report_;
};

TEST_F(InstallCommandTest, SuccessIsAnnouncedAndThenTheApplicationStartsOnce) {
  struct Case {
    Platform platform;
    std::string starter;                  // the stand-in that must see the start
    std::vector<std::string> start_args;  // what it must be given
    std::string bystander;                // the stand-in that must not
  };
  const std::string bundle = (home_.path() / "Applications" / (kName + ".app")).string();
  for (const auto& c : std::vector<Case>{{Platform::mac, "open", {bundle}, "AppRun"},
                                         {Platform::linux_desktop, "AppRun", {}, "open"}}) {
    EventRecorder events;
    AppHandle app{events.sink(), nullptr, nullptr, nullptr};
    ReleaseHost host;
    StandIns stand_ins;
    stand_ins.add("open");
    // The bundle's own AppRun is a recording stand-in too.
    const auto app_run = stand_ins.dir() / "bundled-app-run";
    stand_ins.add_at(app_run, "AppRun");
    SampleRelease release;
    release.application = {{kName + ".app/AppRun", read_file(app_run)},
                           {kName + ".app/Contents/Info.plist", "plist"}};
    release.executables = {kName + ".app/AppRun"};
    auto s = settings();
    s.pipeline.platform = c.platform;

    run_install_command(args(publish_release(host, "/release", release)), app, s);

    const auto all = events.events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, kInstallFinished);
    EXPECT_EQ(all.back().json(), json::parse(R"({"error":false,"message":null,"kind":null})"));
    EXPECT_EQ(events.payloads(kInstallFinished).size(), 1u);
    // Every start has been made by the time the command returns (the detached one may still be
    // on its way to its record).
    ASSERT_TRUE(testing::wait_for_call(stand_ins, c.starter, 10)) << c.starter;
    EXPECT_EQ(stand_ins.calls(c.starter), std::vector<std::vector<std::string>>{c.start_args})
        << c.starter;
    EXPECT_TRUE(stand_ins.calls(c.bystander).empty()) << c.bystander;
  }
  EXPECT_TRUE(report_.wait_for_config_request(10));
  EXPECT_TRUE(report_.uploads().empty()) << "a successful installation reports nothing";
}

TEST_F(InstallCommandTest, AFailureUploadsTheLogBeforeItIsAnnounced) {
  for (const int upload_status : {200, 500}) {
    EventRecorder events;
    // Whether the end was announced while the upload still waited for its answer.
    std::atomic<bool> released = false;
    std::atomic<bool> announced_while_held = false;
    const EventSink recorded = events.sink();
    AppHandle app{[&](std::string_view name, std::string payload) {
                    if (name == kInstallFinished && !released) announced_while_held = true;
                    recorded(name, std::move(payload));
                  },
                  nullptr, nullptr, nullptr};
    ReportHost report;
    report.answer_upload(upload_status);
    report.hold_upload();
    GatedFeed feed;
    auto s = settings();
    s.report.config_url = report.config_url();

    const int stored_before = count("success get bug report config");

    std::jthread install([&] { run_install_command(args(feed.url()), app, s); });
    Finally unblock([&] {
      feed.open();
      report.release();
    });
    // The installation fails only once the upload address is known.
    ASSERT_TRUE(eventually([&] { return count("success get bug report config") > stored_before; }));
    feed.open();
    ASSERT_TRUE(eventually([&] { return !report.uploads().empty(); }));
    released = true;
    report.release();
    install.join();
    EXPECT_FALSE(announced_while_held) << "announced before the upload ended";

    const auto done = events.payloads(kInstallFinished);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["error"], true);
    const std::string error = done[0]["message"];
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(logged("failed to install app: " + error));
    EXPECT_TRUE(logged("report error to " + report.upload_url()));
    EXPECT_TRUE(logged(upload_status == 200 ? "report data sent successfully!"
                                            : "Failed to send form data: 500"));

    const auto uploads = report.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    std::vector<std::string> names;
    for (const auto& part : uploads[0]) names.push_back(part.name);
    EXPECT_EQ(names, (std::vector<std::string>{"app_id", "app_detail_name", "app_version", "email",
                                               "error_code", "os_type", "guid", "uid", "upload1"}));
    EXPECT_EQ(uploads[0][0].content, kAppId + ".installer");
    EXPECT_EQ(uploads[0][8].filename, kAppId + ".installer-mac.zip");
    const std::string sent = gunzip(uploads[0][8].content);
    EXPECT_EQ(sent, log_text().substr(0, sent.size())) << "the log as it was at the report";
    EXPECT_NE(sent.find("] report error to " + report.upload_url()), std::string::npos);
  }
}

// Covers both ways of having no upload address when the installation fails: the configuration has
// not arrived, or it came and was refused. The failure must be announced without any upload. The
// held case runs first, so the success line it waits for at its end cannot stem from an earlier
// round.
TEST_F(InstallCommandTest, WithoutAnUploadAddressAFailureIsAnnouncedAtOnce) {
  struct Case {
    std::string what;
    bool hold;
    std::string config;
  };
  for (const auto& c : std::vector<Case>{
           {"configuration still on its way", true, ""},
           {"configuration refused", false, R"({"version":1,"server_url":"http://x/"})"},
       }) {
    EventRecorder events;
    AppHandle app{events.sink(), nullptr, nullptr, nullptr};
    ReportHost report;
    if (c.hold) report.hold_config();
    if (!c.config.empty()) report.answer_config(200, c.config);
    auto s = settings();
    s.report.config_url = report.config_url();
    if (!c.hold) {
      // Let the refusal arrive before the installation fails.
      GatedFeed feed;
      std::jthread install([&] { run_install_command(args(feed.url()), app, s); });
      // Opens the gate even if the assertion below ends the test, so the thread can be joined.
      Finally unblock([&] { feed.open(); });
      ASSERT_TRUE(eventually([&] { return logged("Failed to get bug report config"); }));
      feed.open();
      install.join();
    } else {
      const auto start = Clock::now();
      run_install_command(args(dead_url("/latest-mac.yml")), app, s);
      // The configuration request is still held at this point, so a quick end shows that the
      // command does not wait for it.
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.what;
    }

    ASSERT_EQ(events.payloads(kInstallFinished).size(), 1u) << c.what;
    EXPECT_EQ(events.payloads(kInstallFinished)[0]["error"], true);
    EXPECT_TRUE(report.uploads().empty()) << c.what;
    // Searched as a bare fragment in the whole log, so a report line with any address would be
    // found.
    EXPECT_EQ(log_text().find("report error to"), std::string::npos) << c.what;
    report.release();
    if (c.hold) {
      // The late answer is still stored, by then to no purpose.
      EXPECT_TRUE(eventually([&] { return logged("success get bug report config"); }));
    }
  }
}

TEST_F(InstallCommandTest, AReportHostThatNeverAnswersDelaysTheFailureOnlyToTheBound) {
  report_.hold_upload();
  GatedFeed feed;
  auto s = settings();
  s.report.upload_timeout = std::chrono::milliseconds(1500);

  std::jthread install([&] { run_install_command(args(feed.url()), app_, s); });
  Finally unblock([&] {
    feed.open();
    report_.release();
  });
  ASSERT_TRUE(eventually([&] { return logged("success get bug report config"); }));
  // The upload starts only after the feed has failed, so no failure can end sooner than its
  // bound after this.
  const auto feed_opened = Clock::now();
  feed.open();
  ASSERT_TRUE(eventually([&] { return !report_.uploads().empty(); }));
  const auto upload_arrived = Clock::now();
  ASSERT_TRUE(eventually([&] { return !finished().empty(); }, 20));
  const auto ended = Clock::now();
  install.join();

  EXPECT_GE(ended - feed_opened, std::chrono::milliseconds(1500));
  EXPECT_LT(ended - upload_arrived, std::chrono::seconds(10));
  EXPECT_EQ(finished()[0]["error"], true);
}

// A refused second call shows up nowhere: no event for either listener, no request to the feed and
// no install line in the log.
TEST_F(InstallCommandTest, ASecondInstallWhileOneRunsReturnsAtOnceWithoutTrace) {
  GatedFeed feed;
  std::jthread first([&] { run_install_command(args(feed.url()), app_, settings()); });
  Finally unblock([&] { feed.open(); });
  // The request proves that the first installation is under way and held at the gate; before it,
  // the second call might have come first.
  ASSERT_TRUE(eventually([&] { return feed.requests() == 1; }));
  const auto events_before = events_.events().size();
  const std::string log_before = log_text();

  EventRecorder second_events;
  const auto start = Clock::now();
  run_install_command(args(feed.url()), {second_events.sink(), nullptr, nullptr, nullptr},
                      settings());

  // The gate is still shut, so a prompt return means the second call did not wait for the feed.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(second_events.events().empty());
  EXPECT_EQ(events_.events().size(), events_before);
  EXPECT_EQ(feed.requests(), 1);
  // Only the report configuration task of the first install may have written meanwhile.
  const std::string added = log_text().substr(log_before.size());
  EXPECT_EQ(added.find("install music/player/acme"), std::string::npos) << added;
  feed.open();
  first.join();
  ASSERT_EQ(finished().size(), 1u);

  // Once the first has finished, the next one is accepted again.
  run_install_command(args(dead_url("/latest-mac.yml")), app_, settings());
  EXPECT_EQ(finished().size(), 2u);
}

// The page's address leads nowhere in every case, so a successful installation proves that another
// location was used. The cases are a folder in FEED_URL, the --feed-url argument behind an
// unrelated one, and both together. In the last, the variable holds a dead address and the
// installation still succeeds, so the argument outranks the variable.
TEST_F(InstallCommandTest, AnOperatorFeedLocationReplacesThePagesOne) {
  ReleaseHost host;
  SampleRelease release;
  release.application = {{kName + ".app/Contents/Info.plist", "plist"}};
  const auto feed = publish_release(host, "/release", release);
  const auto folder = host.url("/release/");  // "latest-mac.yml" is added to a folder
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> process_args;
  };
  for (const auto& c : std::vector<Case>{
           {folder, {}},
           {std::nullopt, {"--debug", "--feed-url", feed}},
           {dead_url("/from-env.yml"), {"--feed-url", feed}},
       }) {
    EventRecorder events;
    ScopedEnv env("FEED_URL", c.env);
    StandIns stand_ins;
    stand_ins.add("xdg-open");
    auto s = settings();
    s.process_args = c.process_args;

    run_install_command(args(dead_url("/from-page.yml")),
                        {events.sink(), nullptr, nullptr, nullptr}, s);

    ASSERT_EQ(events.payloads(kInstallFinished).size(), 1u);
    EXPECT_EQ(events.payloads(kInstallFinished)[0]["error"], false);
    // The log names the location in its final form: for the folder case, the full address of the
    // feed file.
    EXPECT_TRUE(
        logged("install music/player/acme, name: Orvella Pro, com.orvella.pro, feed " + feed));
  }
}

}  // namespace
}  // namespace fetchwell
