#include "pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/event_recorder.h"
#include "support/sample_release.h"
#include "support/stand_ins.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using testing::EventRecorder;
using testing::LogCapture;
using testing::publish_release;
using testing::random_bytes;
using testing::read_file;
using testing::ReleaseHost;
using testing::SampleComponent;
using testing::SampleRelease;
using testing::StandInBehaviour;
using testing::StandIns;
using testing::TempHome;
using testing::write_file;

namespace fs = std::filesystem;

// Writes a file, making its folder first.
void put_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  write_file(path, content);
}

SampleRelease two_components_and_app() {
  SampleRelease release;
  // The second argument of random_bytes() is a seed: a test gets the expected content again by
  // calling it with the same size and seed.
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "new plist"},
                         {"Orvella Pro.app/Contents/MacOS/orvella", random_bytes(300000, 1)}};
  release.components = {
      {"engine", {{"engine/core.bin", random_bytes(400000, 2)}}, "zip"},
      {"node_modules", {{"node_modules.asar_tmp", random_bytes(200000, 3)}}, "7z"},
  };
  return release;
}

class PipelineTest : public ::testing::Test {
 protected:
  InstallArgs args(const std::string& feed_url) const {
    return {"Orvella Pro", "com.orvella.pro", feed_url, "music", "player", "acme"};
  }
  PipelineSettings settings() const {
    PipelineSettings s;
    s.platform = Platform::linux_desktop;
    s.mirror_base_url = host_.url("/mirror");
    s.applications_folder = home_.path() / "Applications" / "";
    return s;
  }
  fs::path data_dir() const { return home_.path() / ".local" / "share" / "Orvella Pro"; }
  fs::path component_dir() const { return data_dir() / "com.orvella.pro"; }
  fs::path cache_dir() const { return data_dir() / "installer-cache"; }
  fs::path bundle() const { return home_.path() / "Applications" / "Orvella Pro.app"; }

  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    // Unlike work_entries(), this throws when the folder is missing, so it can only be asked after
    // a run that got as far as making the cache.
    for (const auto& entry : fs::directory_iterator(cache_dir())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets the tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempHome home_;
  LogCapture log_;
  ReleaseHost host_;
  EventRecorder events_;
};

TEST_F(PipelineTest, InstallsTheWholeRelease) {
  const auto release = two_components_and_app();
  const auto feed = publish_release(host_, "/release", release);
  put_file(bundle() / "old-file", "from the previous version");
  put_file(component_dir() / "engine" / "stale", "old");
  // A sink that takes its time with progress, so the reporter lags behind the downloads.
  const EventSink slow = [inner = events_.sink()](std::string_view name, std::string payload) {
    if (payload.find("Downloading") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    inner(name, std::move(payload));
  };

  auto result = run_install(args(feed), slow, settings());

  ASSERT_TRUE(result) << result.error();
  const auto events = events_.payloads(kInstallStateChanged);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front(), json::parse(R"({"state":"Parsing","role":null,"progress":null,
                                          "total_bytes":null})"));
  std::size_t i = 1;
  double last_progress = 0;
  std::uint64_t total = 0;
  for (; i < events.size() && events[i]["state"] == "Downloading"; ++i) {
    last_progress = events[i]["progress"];
    total = events[i]["total_bytes"];
  }
  EXPECT_GT(i, 3u) << "progress events";
  EXPECT_EQ(last_progress, 100.0);
  ASSERT_EQ(events.size(), i + 3) << "every Downloading event comes before the first Installing";
  EXPECT_EQ(events[i]["state"], "Installing");
  EXPECT_EQ(events[i]["role"], "engine");
  EXPECT_EQ(events[i]["progress"], 0.0);
  EXPECT_EQ(events[i + 1]["role"], "node_modules");
  EXPECT_GT(events[i + 1]["progress"].get<double>(), 0.0);
  EXPECT_LT(events[i + 1]["progress"].get<double>(), 90.0);
  EXPECT_LT(events[i]["total_bytes"].get<std::uint64_t>(), total);
  EXPECT_EQ(events[i + 2], json::parse(R"({"state":"Installing","role":"installer",
                                          "progress":null,"total_bytes":null})"));

  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
  EXPECT_FALSE(fs::exists(bundle() / "old-file"));
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), random_bytes(400000, 2));
  EXPECT_FALSE(fs::exists(component_dir() / "engine" / "stale"));
  EXPECT_EQ(read_file(component_dir() / "node_modules.asar"), random_bytes(200000, 3));
  EXPECT_TRUE(cache_files().empty());

  const auto registry = json::parse(read_file(data_dir() / "componments.json"));
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry["engine"]["path"], (component_dir() / "engine").string());
  EXPECT_EQ(registry["node_modules"]["path"], (component_dir() / "node_modules.asar").string());
  EXPECT_FALSE(registry.contains("installer"));

  for (const std::string line :
       {"get config finish, version: 2.3.4", "Download finished", "write components.json",
        "command exit status Some(0)", "installer completed", "Removed installer file"}) {
    EXPECT_TRUE(log_.has_message(line)) << line;
  }
  EXPECT_TRUE(log_.has_message("run installer: [\"x\", \"" + (cache_dir() / "app.7z").string() +
                               "\", \"-y\", \"-o" + home_.path().string() + "/Applications/\"]"));
}

TEST_F(PipelineTest, AReleaseOfTheApplicationAloneRegistersNothing) {
  SampleRelease release;
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "plist"}};
  const auto feed = publish_release(host_, "/release", release);

  ASSERT_TRUE(run_install(args(feed), events_.sink(), settings()));

  // The registry is written even when there is nothing to register, as an empty object.
  EXPECT_EQ(read_file(data_dir() / "componments.json"), "{}");
  for (const auto& event : events_.payloads(kInstallStateChanged)) {
    if (event["state"] == "Installing") {
      EXPECT_EQ(event["role"], "installer");
    }
  }
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "plist");
}

TEST_F(PipelineTest, OneFailedDownloadStopsTheInstallationBeforeAnyExtraction) {
  auto release = two_components_and_app();
  // The feed still names this component but the host does not serve it, so its download fails
  // while the other two succeed.
  release.components[1].served = false;
  const auto feed = publish_release(host_, "/release", release);

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download failed");
  // The archives that arrived stay for the next attempt.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"app.7z", "part0.zip"}));
  EXPECT_FALSE(fs::exists(component_dir() / "engine"));
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_FALSE(fs::exists(data_dir() / "componments.json"));
  // This line marks the end of the download stage, not its success: it is logged although one
  // archive is missing.
  EXPECT_TRUE(log_.has_message("Download finished"));
  for (const auto& event : events_.payloads(kInstallStateChanged)) {
    EXPECT_NE(event["state"], "Installing");
  }
}

TEST_F(PipelineTest, TheApplicationArchiveMustExtractCleanly) {
  struct Case {
    std::string what;
    std::function<void(PipelineSettings&, StandIns&)> arrange;
    std::string error;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a damaged archive",
       [](PipelineSettings&, StandIns&) {},
       "exec 7z error, error code Some(2)",
       {"command exit status Some(2)", "Failed to run installer"}},
      {"no archiver",
       [](PipelineSettings& s, StandIns&) { s.seven_zip = std::nullopt; },
       "exec 7z error",
       {"failed to create `7z` binary command", "Failed to run installer"}},
      {"an archiver ended by a signal",
       [](PipelineSettings& s, StandIns& stand_ins) {
         stand_ins.add("7z-killed");
         write_file(stand_ins.dir() / "7z-killed", "#!/bin/sh\nkill -9 $$\n");
         s.seven_zip = stand_ins.dir() / "7z-killed";
       },
       "exec 7z error, error code None",
       {"command exit status None", "Failed to run installer"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ReleaseHost host;
    SampleRelease release;
    release.application = {{"Orvella Pro.app/Contents/Info.plist", "plist"}};
    release.damaged_application = c.what == "a damaged archive";
    const auto feed = publish_release(host, "/release", release);
    StandIns stand_ins;
    auto s = settings();
    c.arrange(s, stand_ins);

    auto result = run_install(args(feed), events_.sink(), s);

    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    for (const auto& line : c.lines) EXPECT_TRUE(log.has_message(line)) << c.what << ": " << line;
    EXPECT_EQ(cache_files(), std::vector<std::string>{"app.7z"}) << c.what;
    EXPECT_FALSE(log.contains("installer completed")) << c.what;
  }
}

TEST_F(PipelineTest, HostileRolesFailBeforeAnythingIsTouched) {
  for (const std::string role : {"..", ".", "../../elsewhere", "a/b"}) {
    ReleaseHost host;
    SampleRelease release;
    release.application = {{"Orvella Pro.app/x", "x"}};
    release.components = {{"engine", {{"engine/a", "a"}}}, {role, {{"b", "b"}}}};
    const auto feed = publish_release(host, "/release", release);

    auto result = run_install(args(feed), events_.sink(), settings());

    ASSERT_FALSE(result) << role;
    EXPECT_EQ(result.error(), "invalid component role: \"" + role + "\"");
    EXPECT_FALSE(fs::exists(data_dir())) << role;
    EXPECT_EQ(host.requests().size(), 1u) << "only the feed was fetched";
  }
}

TEST_F(PipelineTest, NamesThatLeaveTheirFolderAreRefused) {
  SampleRelease release;
  release.application = {{"x.app/x", "x"}};
  const auto feed = publish_release(host_, "/release", release);
  auto bad_name = args(feed);
  // From .local/share this name would lead to "outside" directly in the home folder.
  bad_name.name = "../../outside";
  auto bad_id = args(feed);
  // As an application id, ".." would make .local/share the component folder.
  bad_id.app_id = "..";

  EXPECT_EQ(run_install(bad_name, events_.sink(), settings()).error(),
            "invalid application name: \"../../outside\"");
  EXPECT_EQ(run_install(bad_id, events_.sink(), settings()).error(),
            "invalid application id: \"..\"");
  // The data folder would lie below this one, so its absence shows that nothing was created for
  // either name.
  EXPECT_FALSE(fs::exists(home_.path() / ".local" / "share"));
}

TEST_F(PipelineTest, AnOldBundleTheUserCannotRemoveNeedsAdministratorRights) {
  struct Case {
    Platform platform;
    std::string runner;
  };
  for (const auto& c :
       std::vector<Case>{{Platform::mac, "osascript"}, {Platform::linux_desktop, "pkexec"}}) {
    SampleRelease release;
    release.application = {{"Orvella Pro.app/x", "x"}};
    const auto feed = publish_release(host_, "/release", release);
    // A plain file where the bundle folder goes cannot be removed as a folder.
    put_file(bundle(), "in the way");
    StandIns stand_ins;
    stand_ins.add(c.runner, StandInBehaviour{1, "", "execution error: User canceled. (-128)\n"});
    auto s = settings();
    s.platform = c.platform;

    auto result = run_install(args(feed), events_.sink(), s);

    ASSERT_FALSE(result) << c.runner;
    EXPECT_EQ(result.error(), "execution error: User canceled. (-128)\n");
    const auto calls = stand_ins.calls(c.runner);
    ASSERT_EQ(calls.size(), 1u) << c.runner;
    EXPECT_EQ(std::vector<std::string>(calls[0].end() - 3, calls[0].end()),
              (std::vector<std::string>{"rm", "-rf", bundle().string()}));
    EXPECT_EQ(read_file(bundle()), "in the way");
    EXPECT_EQ(cache_files(), std::vector<std::string>{"app.7z"});
  }
}

TEST_F(PipelineTest, AnUnreachableFeedFallsBackToTheMirrorLocation) {
  SampleRelease release;
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "from the mirror"}};
  // The returned address is not used: the run has to find this location by itself.
  publish_release(host_, "/mirror/config/mac/music/player/acme", release);
  // A closed port refuses the connection, so there is no answer at all. An answer with an error
  // status would not lead to the mirror.
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest-mac.yml";

  auto result = run_install(args(dead), events_.sink(), settings());

  // The archives are named relative to the feed location, which did not answer; the mirror was
  // asked at the location built from business, product and brand.
  EXPECT_FALSE(host_.requests_for("/mirror/config/mac/music/player/acme/latest-mac.yml").empty());
  EXPECT_FALSE(result);
}

TEST_F(PipelineTest, AFeedThatCannotBeReadEndsAfterParsing) {
  host_.put("/release/latest-mac.yml", "version: 1\n");

  auto result = run_install(args(host_.url("/release/latest-mac.yml")), events_.sink(), settings());

  ASSERT_FALSE(result);
  EXPECT_TRUE(log_.has_message("Failed to parse yml: " + result.error()));
  EXPECT_EQ(events_.payloads(kInstallStateChanged).size(), 1u);
  EXPECT_FALSE(fs::exists(data_dir()));
}

}  // namespace
}  // namespace fetchwell
