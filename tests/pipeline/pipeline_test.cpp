/*
 * Runs complete installations through run_install against a release host on the loopback
 * interface, then judges them by what is left on disk, in the log and in the event stream. A test
 * describes a release as a SampleRelease, publishes it to get a feed address, and passes that
 * address on through args() and settings(). Most cases plant an earlier installation first, so
 * that a failure can be told from a success by whose bytes are still in place. Tests that loop
 * over cases start a fresh host or log where one round's requests or lines could satisfy the next.
 * The killed installation runs in a separate driver process, because the test process has to
 * survive it.
 */
#include "pipeline/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "download/digest.h"
#include "platform/process.h"
#include "support/archives.h"
#include "support/event_recorder.h"
#include "support/install_driver.h"
#include "support/loopback_install.h"
#include "support/plist_files.h"
#include "support/sample_release.h"
#include "support/small_tmpfs.h"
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
using testing::work_entries;

// The baseline release of this suite. Its contents can be rebuilt: calling random_bytes again with
// the same two arguments gives the same bytes, and InstallsTheWholeRelease compares the installed
// files that way. Changing a size or a second argument here means changing it there too.
SampleRelease two_components_and_app() {
  SampleRelease release;
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "new plist"},
                         {"Orvella Pro.app/Contents/MacOS/orvella", random_bytes(300000, 1)}};
  // The order matters, because the tests expect engine to be put in place before node_modules. The
  // two also differ in shape: engine unpacks to a folder, while node_modules is a single file that
  // arrives as node_modules.asar_tmp and is installed as node_modules.asar. On the host they are
  // served as part0.zip and part1.7z, numbered by position.
  release.components = {
      {"engine", {{"engine/core.bin", random_bytes(400000, 2)}}, "zip"},
      {"node_modules", {{"node_modules.asar_tmp", random_bytes(200000, 3)}}, "7z"},
  };
  return release;
}

// Fixture with one temporary home, log capture, host and event recorder per test. The path helpers
// restate where the installer is expected to put things, so a changed layout shows up as failures
// here and has to be followed in these few functions.
class PipelineTest : public ::testing::Test {
 protected:
  InstallArgs args(const std::string& feed_url) const {
    return testing::loopback_install_args(feed_url);
  }
  // The mirror is the fixture's host_, even in a test that publishes its feed on a ReleaseHost of
  // its own. A test whose own host or home must also serve as the mirror or the target calls
  // loopback_settings directly instead.
  PipelineSettings settings() const {
    return testing::loopback_settings(host_.url("/mirror"), home_.path());
  }
  fs::path data_dir() const { return home_.path() / ".local" / "share" / "Orvella Pro"; }
  fs::path component_dir() const { return data_dir() / "com.orvella.pro"; }
  fs::path cache_dir() const { return data_dir() / "installer-cache"; }
  fs::path bundle() const { return bundle_in(home_.path()); }
  // Static and taking the home as an argument, so that tests which install into a second home or
  // onto a small disk can build the same path there.
  static fs::path bundle_in(const fs::path& home) {
    return home / "Applications" / "Orvella Pro.app";
  }

  // Looks in the three folders where something is put in place: the applications folder for the
  // bundle, the component folder, and the data folder for the registry. Staging or swap entries
  // left in one of them mean a run did not tidy up. The cache is not covered; cache_files() is for
  // that.
  bool no_work_left() const {
    return work_entries(bundle().parent_path()).empty() && work_entries(component_dir()).empty() &&
           work_entries(data_dir()).empty();
  }

  // Lists the top level only, so the folder of kept archives counts as the single name "kept". The
  // cache folder has to exist, since directory_iterator throws on a missing path.
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache_dir())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to let tests compare
    // against a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the temporary home is set up before the log
  // capture, the host and the recorder, and outlives them.
  TempHome home_;
  LogCapture log_;
  ReleaseHost host_;
  EventRecorder events_;
};

TEST_F(PipelineTest, InstallsTheWholeRelease) {
  const auto release = two_components_and_app();
  const auto feed = publish_release(host_, "/release", release);
  // Neither this file nor the stale one below is part of the new release. Their absence afterwards
  // shows that the folders were replaced as a whole; merging the new files into the old folders
  // would leave both behind.
  write_file(bundle() / "old-file", "from the previous version");
  write_file(component_dir() / "engine" / "stale", "old");
  // A sink that takes its time with progress, so the reporter lags behind the downloads.
  const EventSink slow = [inner = events_.sink()](std::string_view name, std::string payload) {
    // The payload is still JSON text here, so a plain search for the state name is enough. Other
    // events pass without delay, and the search has to come before the payload is moved on to the
    // recorder.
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
  // The index i walks the stream once and is shared by the checks below. It starts after the
  // Parsing event, and the loop leaves it on the first event that is not a Downloading one.
  std::size_t i = 1;
  double last_progress = 0;
  std::uint64_t total = 0;
  for (; i < events.size() && events[i]["state"] == "Downloading"; ++i) {
    last_progress = events[i]["progress"];
    total = events[i]["total_bytes"];
  }
  // With i starting at 1, a value above 3 means at least three Downloading events, so progress was
  // reported along the way and not just once at the end.
  EXPECT_GT(i, 3u) << "progress events";
  EXPECT_EQ(last_progress, 100.0);
  // An archive still unpacking once every byte is in is announced first (no progress, nothing
  // live changed yet); then the steps that put the release in place.
  ASSERT_GE(events.size(), i + 3);
  // Skips early announcements until exactly three events remain. With 10 events and i at 5, the
  // loop checks events 5 and 6 and stops at 7, leaving 7, 8 and 9 for engine, node_modules and the
  // installer. How many early ones there are depends on timing, so their number is not fixed.
  while (events.size() > i + 3) {
    EXPECT_EQ(events[i]["state"], "Installing") << events[i];
    EXPECT_TRUE(events[i]["progress"].is_null()) << events[i];
    ++i;
  }
  EXPECT_EQ(events[i]["state"], "Installing");
  EXPECT_EQ(events[i]["role"], "engine");
  // Nothing has been put in place when engine is announced, hence exactly 0. node_modules is
  // announced once engine is done, so its figure lies strictly between 0 and 90; the test leaves
  // the exact share open.
  EXPECT_EQ(events[i]["progress"], 0.0);
  EXPECT_EQ(events[i + 1]["role"], "node_modules");
  EXPECT_GT(events[i + 1]["progress"].get<double>(), 0.0);
  EXPECT_LT(events[i + 1]["progress"].get<double>(), 90.0);
  // The install steps report against a smaller total than the downloads did, so a listener cannot
  // carry total_bytes over from one stage to the next.
  EXPECT_LT(events[i]["total_bytes"].get<std::uint64_t>(), total);
  EXPECT_EQ(events[i + 2], json::parse(R"({"state":"Installing","role":"installer",
                                          "progress":null,"total_bytes":null})"));

  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
  EXPECT_FALSE(fs::exists(bundle() / "old-file"));
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), random_bytes(400000, 2));
  EXPECT_FALSE(fs::exists(component_dir() / "engine" / "stale"));
  EXPECT_EQ(read_file(component_dir() / "node_modules.asar"), random_bytes(200000, 3));
  // Only the release's archives stay, kept for the next installation, each with its record.
  EXPECT_EQ(cache_files(), std::vector<std::string>{"kept"});
  EXPECT_EQ(testing::kept_files(cache_dir()),
            (std::vector<std::string>{"engine.archive", "engine.record", "installer.archive",
                                      "installer.record", "node_modules.archive",
                                      "node_modules.record"}));

  // The registry maps a role to its entry. The path recorded is the installed one, which for
  // node_modules is the renamed .asar file and not the name inside the archive. The application
  // itself gets no entry.
  const auto registry = json::parse(read_file(data_dir() / "componments.json"));
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry["engine"]["path"], (component_dir() / "engine").string());
  EXPECT_EQ(registry["node_modules"]["path"], (component_dir() / "node_modules.asar").string());
  EXPECT_FALSE(registry.contains("installer"));

  for (const std::string line : {"get config finish, version: 2.3.4", "Download finished",
                                 "write components.json", "command exit status Some(0)",
                                 "installer completed", "kept the archive of installer 2.3.4"}) {
    EXPECT_TRUE(log_.has_message(line)) << line;
  }
  // Matches the logged archiver call up to the prefix of the staging folder, since the rest of
  // that name is not known to the test. It also shows that unpacking goes into the applications
  // folder itself, beside the bundle, and not into a temporary folder elsewhere.
  EXPECT_TRUE(log_.contains("run installer: [\"x\", \"" + (cache_dir() / "app.7z").string() +
                            "\", \"-y\", \"-snld20\", \"-o" + home_.path().string() +
                            "/Applications/.fetchwell-staging-"));
  EXPECT_TRUE(no_work_left());
}

// Unpacking runs beside the downloads, yet nothing live may change before its own step: every
// "Installing" event of a component comes before that component changes, the bundle changes after
// the installer's event, and no live entry changes while archives still arrive.
// The same release once more: the components are installed as the feed names them, so they stay
// (not downloaded, not unpacked, their folders untouched) and count as done; the page sees the
// same stages as for any installation, the bundle is unpacked again from the kept archive.
TEST_F(PipelineTest, UnchangedComponentsStayAndCountAsDone) {
  const auto feed = publish_release(host_, "/release", two_components_and_app());
  ASSERT_TRUE(run_install(args(feed), events_.sink(), settings()));
  const std::string registry = read_file(data_dir() / "componments.json");
  // A component installed again is a new folder in its place.
  const auto inode = [](const fs::path& path) {
    // Gives 0 when the path cannot be read, which no installed folder would have as its inode
    // number. Comparing the numbers from before and after tells an untouched folder from one with
    // equal contents that was put there anew.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
  };
  const auto engine_folder = inode(component_dir() / "engine");
  const auto requests = host_.requests().size();
  // Removing a file from the installed bundle makes the second unpacking visible. The file can
  // only come back out of the application archive, and as the feed is the sole new request, that
  // archive must be the kept one.
  fs::remove(bundle() / "Contents" / "Info.plist");
  EventRecorder again;

  ASSERT_TRUE(run_install(args(feed), again.sink(), settings()));

  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
  EXPECT_EQ(read_file(data_dir() / "componments.json"), registry);
  EXPECT_EQ(host_.requests().size(), requests + 1) << "the feed alone";
  for (const char* role : {"engine", "node_modules"}) {
    const std::string version = json::parse(registry)[role]["version"];
    EXPECT_TRUE(log_.has_message("kept " + std::string(role) + " " + version +
                                 ": unchanged, not downloaded"))
        << role;
  }
  EXPECT_EQ(inode(component_dir() / "engine"), engine_folder);
  std::vector<std::string> stages;
  double last_progress = 0;
  for (const auto& event : again.payloads(kInstallStateChanged)) {
    const std::string state = event["state"];
    if (state == "Downloading") last_progress = event["progress"];
    // Runs of equal states collapse into one entry, so forty Downloading events become a single
    // "Downloading". Installing events are exempt and are added one by one with their role, so a
    // step announced twice would show up as an extra entry and fail the comparison below.
    if (stages.empty() || stages.back() != state || state == "Installing") {
      stages.push_back(state + (event["role"].is_string() ? " " + std::string(event["role"]) : ""));
    }
  }
  // Nothing is downloaded in this run, yet progress still has to end at 100: components that stay
  // count as finished bytes and are not left out of the sum.
  EXPECT_EQ(last_progress, 100.0);
  EXPECT_EQ(stages, (std::vector<std::string>{"Parsing", "Downloading", "Installing engine",
                                              "Installing node_modules", "Installing installer"}));
}

// Takes a picture of the disk from inside the event sink. An event sent after its change, or a
// change made before its event, therefore shows up as a wrong letter beside the step.
TEST_F(PipelineTest, LiveFoldersChangeOnlyAtTheirOwnSteps) {
  write_file(bundle() / "Contents" / "Info.plist", "old plist");
  write_file(component_dir() / "engine" / "core.bin", "old engine");
  write_file(component_dir() / "node_modules.asar", "old asar");
  const auto release = two_components_and_app();
  const auto feed = publish_release(host_, "/release", release);
  // What was live when each event went out: state/role, then which entries were new.
  std::vector<std::string> seen;
  std::mutex mutex;
  const EventSink recorder = [&](std::string_view, std::string payload) {
    const auto event = json::parse(payload);
    const std::string step = event["state"].get<std::string>() + "/" +
                             (event["role"].is_null() ? "" : event["role"].get<std::string>());
    // One letter for each live entry that no longer holds its old text: E for engine, N for
    // node_modules, B for the bundle. "Installing/installer EN" thus reads as the installer step
    // announced with both components new and the bundle still old.
    const std::string live =
        std::string(read_file(component_dir() / "engine" / "core.bin") != "old engine" ? "E" : "") +
        (read_file(component_dir() / "node_modules.asar") != "old asar" ? "N" : "") +
        (read_file(bundle() / "Contents" / "Info.plist") != "old plist" ? "B" : "");
    // The lock guards the list, while the files are read before it is taken. Repeats are dropped,
    // so a long row of progress events with nothing changed leaves the one entry "Downloading/ ",
    // whose trailing blank stands before an empty set of letters.
    std::lock_guard lock(mutex);
    if (seen.empty() || seen.back() != step + " " + live) seen.push_back(step + " " + live);
  };

  ASSERT_TRUE(run_install(args(feed), recorder, settings()));

  // Archives still unpacking once every byte is in are announced as they unpack, with nothing
  // live changed; then each step is announced before its own change.
  const std::vector<std::string> steps = {"Installing/engine ", "Installing/node_modules E",
                                          "Installing/installer EN"};
  // Parsing, Downloading and the three final steps make five entries at least. The check has to be
  // an ASSERT, since the iterator arithmetic below would leave the vector if it were shorter.
  ASSERT_GE(seen.size(), 2 + steps.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
            (std::vector<std::string>{"Parsing/ ", "Downloading/ "}));
  EXPECT_EQ(std::vector<std::string>(seen.end() - steps.size(), seen.end()), steps);
  // Whatever lies between the first two entries and the last three must be an early unpacking
  // announcement. Ending in a blank means that no letter follows, so nothing live had changed at
  // that moment.
  for (auto it = seen.begin() + 2; it != seen.end() - steps.size(); ++it) {
    EXPECT_TRUE(it->starts_with("Installing/") && it->ends_with(" ")) << *it;
  }
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
}

TEST_F(PipelineTest, AReleaseOfTheApplicationAloneRegistersNothing) {
  SampleRelease release;
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "plist"}};
  const auto feed = publish_release(host_, "/release", release);

  ASSERT_TRUE(run_install(args(feed), events_.sink(), settings()));

  // The registry is written even when there is nothing to register, as an empty object, so its
  // presence alone does not mean that components are installed.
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
  // The component stays in the feed but its archive is not on the host, so the request for
  // part1.7z is answered with 404 while the other two downloads succeed.
  release.components[1].served = false;
  const auto feed = publish_release(host_, "/release", release);

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_FALSE(result);
  // The summary, then the failed archive's own words.
  EXPECT_EQ(result.error(), "Download failed: download error: " + host_.url("/release/part1.7z") +
                                " answered 404 Not Found");
  EXPECT_EQ(result.kind(), FailureKind::host_error);  // the host has no such archive
  // The archives that arrived stay for the next attempt, with the journals that name them.
  EXPECT_EQ(cache_files(), (std::vector<std::string>{"app.7z", "app.7z.journal", "part0.zip",
                                                     "part0.zip.journal"}));
  // The engine archive did arrive, yet it is not installed. One failed download holds back the
  // whole release, so components of different releases do not end up side by side.
  EXPECT_FALSE(fs::exists(component_dir() / "engine"));
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_FALSE(fs::exists(data_dir() / "componments.json"));
  // This line is logged for a failed download stage too. It marks the end of the stage and cannot
  // be read as a sign of success.
  EXPECT_TRUE(log_.has_message("Download finished"));
  for (const auto& event : events_.payloads(kInstallStateChanged)) {
    EXPECT_NE(event["state"], "Installing");
  }
}

// Three ways for the archiver to fail, told apart in the error text: Some(2) when it ran and
// reported a status, None when it ended without one, and no code at all when it could not be
// started.
TEST_F(PipelineTest, TheApplicationArchiveMustExtractCleanly) {
  struct Case {
    std::string what;
    testing::Damage damage;
    std::function<void(PipelineSettings&, StandIns&)> arrange;
    std::string error;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a damaged archive",
       testing::Damage::kTruncated,
       [](PipelineSettings&, StandIns&) {},
       "exec 7z error, error code Some(2)",
       {"command exit status Some(2)", "Failed to run installer"}},
      {"no archiver",
       testing::Damage::kNone,
       [](PipelineSettings& s, StandIns&) { s.seven_zip = std::nullopt; },
       "exec 7z error",
       {"failed to create `7z` binary command", "Failed to run installer"}},
      {"an archiver ended by a signal",
       testing::Damage::kNone,
       [](PipelineSettings& s, StandIns& stand_ins) {
         // The script sends SIGKILL to its own shell. The process then ends without an exit
         // status, which is the case the message words as "None".
         stand_ins.add("7z-killed");
         write_file(stand_ins.dir() / "7z-killed", "#!/bin/sh\nkill -9 $$\n");
         s.seven_zip = stand_ins.dir() / "7z-killed";
       },
       "exec 7z error, error code None",
       {"command exit status None", "Failed to run installer"}},
  };
  for (const auto& c : cases) {
    // A log per case keeps an earlier case's "Failed to run installer" from satisfying a later
    // one. The home, in contrast, is shared, so the cache must hold the same two names after every
    // round.
    LogCapture log;
    ReleaseHost host;
    SampleRelease release;
    release.application = {{"Orvella Pro.app/Contents/Info.plist", "plist"}};
    release.application_damage = c.damage;
    const auto feed = publish_release(host, "/release", release);
    StandIns stand_ins;
    auto s = settings();
    c.arrange(s, stand_ins);

    auto result = run_install(args(feed), events_.sink(), s);

    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    for (const auto& line : c.lines) EXPECT_TRUE(log.has_message(line)) << c.what << ": " << line;
    EXPECT_EQ(cache_files(), (std::vector<std::string>{"app.7z", "app.7z.journal"})) << c.what;
    EXPECT_FALSE(log.contains("installer completed")) << c.what;
  }
}

// The feed lists a valid engine ahead of the hostile role. If roles were checked one at a time
// while installing, engine would already have been fetched or unpacked; the single request and the
// missing folders show that the whole list is checked first.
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
    EXPECT_FALSE(fs::exists(component_dir()) || fs::exists(cache_dir())) << role;
    EXPECT_EQ(host.requests().size(), 1u) << "only the feed was fetched";
  }
}

// The application name and id become folder names, so a value such as "../../outside" would lead
// out of the home. Both are refused before the data folder is created, which the last line checks
// by way of its parent.
TEST_F(PipelineTest, NamesThatLeaveTheirFolderAreRefused) {
  SampleRelease release;
  release.application = {{"x.app/x", "x"}};
  const auto feed = publish_release(host_, "/release", release);
  auto bad_name = args(feed);
  bad_name.name = "../../outside";
  auto bad_id = args(feed);
  bad_id.app_id = "..";

  EXPECT_EQ(run_install(bad_name, events_.sink(), settings()).error(),
            "invalid application name: \"../../outside\"");
  EXPECT_EQ(run_install(bad_id, events_.sink(), settings()).error(),
            "invalid application id: \"..\"");
  EXPECT_FALSE(fs::exists(home_.path() / ".local" / "share"));
}

// Marks `path` immutable (even root can then not remove it); false where that is not possible.
bool make_immutable(const fs::path& path, bool on) {
  // Setting the flag takes privileges and a file system that supports it. A caller that sets it
  // has to clear it again, or the temporary home cannot be deleted afterwards.
  auto done = run_process("chattr", {on ? "+i" : "-i", path.string()});
  return done && done->exit_code == 0;
}

// The bundle swap is a rename, which an immutable file deep inside does not prevent; deleting the
// old bundle is what fails. The installer then asks for administrator rights through the
// platform's own tool, and a refusal there must not turn the finished installation into a failure.
TEST_F(PipelineTest, AnOldBundleTheUserCannotRemoveNeedsAdministratorRights) {
  struct Case {
    Platform platform;
    std::string runner;
    StandInBehaviour answer;
    bool removed;
  };
  const StandInBehaviour cancelled{1, "", "execution error: User canceled. (-128)\n"};
  for (const auto& c : std::vector<Case>{{Platform::mac, "osascript", cancelled, false},
                                         {Platform::linux_desktop, "pkexec", cancelled, false},
                                         {Platform::mac, "osascript", {}, true}}) {
    SampleRelease release;
    release.application = {{"Orvella Pro.app/Contents/Info.plist", "new plist"}};
    const auto feed = publish_release(host_, "/release", release);
    // In the second and third rounds the bundle is the one the round before installed. Adding this
    // file turns it into an old bundle that cannot be removed.
    write_file(bundle() / "Contents" / "owned-by-root", "x");
    if (!make_immutable(bundle() / "Contents" / "owned-by-root", true)) {
      GTEST_SKIP() << "chattr +i is not available here";
    }
    StandIns stand_ins;
    stand_ins.add(c.runner, c.answer);
    auto s = settings();
    s.platform = c.platform;
    LogCapture log;

    auto result = run_install(args(feed), events_.sink(), s);

    // The new bundle is in place either way; the old one waits aside for the next run.
    ASSERT_TRUE(result) << c.runner << ": " << result.error();
    EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
    const auto calls = stand_ins.calls(c.runner);
    ASSERT_EQ(calls.size(), 1u) << c.runner;
    const auto aside = fs::path(calls[0].back());
    // The command ends in rm, -rf and the path, so the last three arguments are what counts,
    // whatever osascript or pkexec needs ahead of them. The path must be the swap entry beside the
    // bundle: a privileged rm -rf may not be handed the live bundle.
    EXPECT_EQ(std::vector<std::string>(calls[0].end() - 3, calls[0].end() - 1),
              (std::vector<std::string>{"rm", "-rf"}));
    EXPECT_EQ(aside.parent_path(), bundle().parent_path());
    EXPECT_TRUE(aside.filename().string().starts_with(".fetchwell-swap-")) << aside;
    EXPECT_TRUE(fs::exists(aside / "Contents" / "owned-by-root")) << c.runner;
    EXPECT_EQ(log.contains("until the next installation: execution error: User canceled."),
              !c.removed);
    // The flag comes off first, because remove_all throws on a file that cannot be unlinked.
    // Clearing up here also leaves the next round with no old swap entry that its own run would
    // try to remove.
    make_immutable(aside / "Contents" / "owned-by-root", false);
    fs::remove_all(aside);
  }
}

// The product as an earlier installation left it: a bundle, a component and the registry.
struct InstalledVersion {
  // The exact text of the three files. They are written before each case and compared byte for
  // byte after the failed update.
  std::string plist;
  std::string engine;
  std::string registry;
};

// Each case breaks the release at another point after the downloads, so the archives arrive with
// matching digests and the failure comes while unpacking or checking what was unpacked. Bundle,
// engine and registry must then still hold the old texts, since an update goes live as a whole or
// not at all.
TEST_F(PipelineTest, AFailedUpdateKeepsTheInstalledVersion) {
  struct Case {
    std::string what;
    std::function<void(SampleRelease&)> spoil;
    std::string error;
    std::string last_step;  // the role of the last "Installing" event
  };
  const std::vector<Case> cases = {
      {"a damaged application archive, its digest matching",
       [](SampleRelease& r) { r.application_damage = testing::Damage::kBadChecksum; },
       "exec 7z error, error code Some(2)", "installer"},
      {"an application archive without the bundle at its top",
       [](SampleRelease& r) {
         r.application = {{"Orvella-2.4/Orvella Pro.app/Contents/Info.plist", "new plist"}};
       },
       "the application archive holds no Orvella Pro.app", "installer"},
      {"a link out of the bundle",
       [](SampleRelease& r) {
         // The target is resolved from the link's own folder. From Contents, one ".." reaches
         // Orvella Pro.app and the second reaches the folder around it, so "../../a" names a
         // neighbour of the bundle.
         r.application_links = {{"Orvella Pro.app/Contents/x", "../../a"}};
       },
       R"(the link "Orvella Pro.app/Contents/x" points outside "Orvella Pro.app": "../../a")",
       "installer"},
      {"a damaged component",
       [](SampleRelease& r) { r.components[0].damage = testing::Damage::kTruncated; },
       "exec 7z error, error code Some(2)", "engine"},
      {"a link out of a component",
       [](SampleRelease& r) {
         r.components[1].links = {{"node_modules/evil", "../../.."}};
       },
       R"(the link "node_modules/evil" points outside "node_modules": "../../..")", "node_modules"},
  };
  const InstalledVersion old{"old plist", "old engine",
                             R"({"engine":{"role":"engine","version":"0.9","size":10,"md5":"m",)"
                             R"("path":")" +
                                 (component_dir() / "engine").string() + "\"}}"};
  for (const auto& c : cases) {
    // The old version is written anew for each case, so that a case that wrongly replaced
    // something does not make the following ones fail as well.
    write_file(bundle() / "Contents" / "Info.plist", old.plist);
    write_file(component_dir() / "engine" / "core.bin", old.engine);
    write_file(data_dir() / "componments.json", old.registry);
    auto release = two_components_and_app();
    // Replaces the single .asar file by a folder named after the role, which gives the link case a
    // folder to point out of. It has to come before spoil, which adds its damage to the release as
    // it stands here.
    release.components[1].files = {{"node_modules/x", "x"}};
    c.spoil(release);
    ReleaseHost host;
    const auto feed = publish_release(host, "/release", release);
    EventRecorder events;
    LogCapture log;

    auto result = run_install(args(feed), events.sink(), settings());

    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), old.plist) << c.what;
    EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), old.engine) << c.what;
    EXPECT_FALSE(fs::exists(component_dir() / "node_modules")) << c.what;
    EXPECT_EQ(read_file(data_dir() / "componments.json"), old.registry) << c.what;
    EXPECT_TRUE(no_work_left()) << c.what;
    // The archives stay for inspection, each with its journal for the next run.
    EXPECT_EQ(cache_files().size(), 6u) << c.what;
    EXPECT_EQ(events.payloads(kInstallStateChanged).back()["role"], c.last_step) << c.what;
    EXPECT_FALSE(log.contains("installer completed")) << c.what;
    // The count above expects three archives and three journals. Emptying the cache gives the next
    // case the same start, with no archives of this round to reuse or to count.
    fs::remove_all(cache_dir());
  }
}

TEST_F(PipelineTest, BundlesWithLinksInstallWithTheirLinks) {
  // The links build on one another as in a macOS framework: Core leads to Versions/Current/Core,
  // and Current leads to A. Reading Core.framework/Core therefore gives "core" only if both links
  // were kept with their relative targets.
  const testing::ArchiveLinks links = {
      {"Orvella Pro.app/Contents/Frameworks/Core.framework/Versions/Current", "A"},
      {"Orvella Pro.app/Contents/Frameworks/Core.framework/Core", "Versions/Current/Core"},
      {"Orvella Pro.app/Contents/Resources/orvella", "../MacOS/orvella"},
  };
  for (const std::string kind : {"zip -y", "7z"}) {
    write_file(bundle() / "Contents" / "Info.plist", "old plist");
    // The archive carries a Victim.app of its own at its top level. Unpacking straight into the
    // applications folder would overwrite this one; unpacking to the side and moving just the
    // named bundle leaves it alone.
    write_file(bundle().parent_path() / "Victim.app" / "AppRun", "the victim's own");
    SampleRelease release;
    release.application_kind = kind;
    release.application = {
        {"Orvella Pro.app/Contents/Info.plist", "new plist"},
        {"Orvella Pro.app/Contents/MacOS/orvella", "binary"},
        {"Orvella Pro.app/Contents/Frameworks/Core.framework/Versions/A/Core", "core"},
        {"Victim.app/AppRun", "replaced"},
        {"__MACOSX/Orvella Pro.app/._Info.plist", "resource fork"},
    };
    release.application_links = links;
    ReleaseHost host;
    const auto feed = publish_release(host, "/release", release);
    LogCapture log;

    auto result = run_install(args(feed), events_.sink(), settings());

    ASSERT_TRUE(result) << kind << ": " << result.error();
    for (const auto& [name, target] : links) {
      // Names inside the archive start with the bundle's folder, so they are joined to the
      // applications folder and not to the bundle itself.
      const auto installed = bundle().parent_path() / name;
      EXPECT_TRUE(fs::is_symlink(installed)) << kind << ": " << name;
      EXPECT_EQ(fs::read_symlink(installed), target) << kind << ": " << name;
    }
    EXPECT_EQ(read_file(bundle() / "Contents" / "Frameworks" / "Core.framework" / "Core"), "core");
    EXPECT_EQ(read_file(bundle() / "Contents" / "Resources" / "orvella"), "binary");
    EXPECT_EQ(read_file(bundle().parent_path() / "Victim.app" / "AppRun"), "the victim's own");
    EXPECT_FALSE(fs::exists(bundle().parent_path() / "__MACOSX"));
    EXPECT_TRUE(log.has_message(R"(left out of the applications folder: "Victim.app", "__MACOSX")"))
        << log.text();
    EXPECT_TRUE(no_work_left());
  }
}

TEST_F(PipelineTest, TwoInstallersAtOnceLeaveOneConsistentInstallation) {
  const auto release = two_components_and_app();
  const auto feed = publish_release(host_, "/release", release);
  // The first installation is held in its downloads while the second one starts.
  host_.set_part_trouble(0, testing::PartTrouble{std::chrono::milliseconds(800), std::nullopt});
  // Starts out as a failure, so a first installation that did not store its result cannot pass for
  // a success.
  Result<void> first = fail("did not run");
  // The thread writes to first by reference, so first is declared before it and may be read only
  // after the join below. Being a jthread, it also joins by itself if the test ends early.
  std::jthread first_installer(
      [&] { first = run_install(args(feed), events_.sink(), settings()); });
  // A request for the application archive proves that the first installation is past its start and
  // busy downloading. Starting the second one earlier would leave open which of them gets the
  // lock.
  while (host_.requests_for("/release/app.7z").empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EventRecorder second_events;

  auto second = run_install(args(feed), second_events.sink(), settings());
  first_installer.join();

  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another installation of Orvella Pro is running");
  // The refused installation sends no event at all, not even Parsing, so the lock is taken before
  // the first event goes out.
  EXPECT_TRUE(second_events.events().empty());
  ASSERT_TRUE(first) << first.error();
  const auto registry = json::parse(read_file(data_dir() / "componments.json"));
  for (const auto& [role, entry] : registry.items()) {
    EXPECT_TRUE(fs::exists(entry["path"].get<std::string>())) << role;
  }
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
  EXPECT_TRUE(no_work_left());

  // The lock goes with the installation: the next one runs.
  EXPECT_TRUE(run_install(args(feed), events_.sink(), settings()));
}

TEST_F(PipelineTest, KilledWhileUnpackingTheNextRunInstallsCleanly) {
  // The driver process installs under another application name and id than args() gives, hence the
  // separate home and the paths spelled out here.
  testing::TempDir home;
  const auto apps = home.path() / "Applications";
  const auto installed = apps / "Orvella.app";
  write_file(installed / "Contents" / "Info.plist", "old plist");
  // 256u << 20 is 268,435,456 bytes. Zeros compress to almost nothing, so the download is short
  // while writing them out leaves time to hit the process in the middle.
  const std::size_t payload = 256u << 20;  // zeros: a small archive that takes a while to unpack
  SampleRelease release;
  release.application_kind = "zip -y";
  release.application = {{"Orvella.app/Contents/Info.plist", "new plist"},
                         {"Orvella.app/Contents/payload", std::string(payload, '\0')}};
  release.components = {{"engine", {{"engine/core.bin", "engine"}}}};
  const auto feed = publish_release(host_, "/release", release);

  const pid_t first = testing::start_driver(home.path(), feed);
  bool unpacking = false;
  for (int i = 0; i < 60000 && !unpacking; ++i) {
    // Polls for a staging folder that already contains the bundle, the sign that the archiver has
    // begun to write. With a pause of at least 1 ms for each of 60,000 rounds, the wait lasts a
    // minute or more before the test gives up.
    for (const auto& name : work_entries(apps)) {
      unpacking |= fs::exists(apps / name / "Orvella.app");
    }
    if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(-first, SIGKILL);
  testing::wait_driver(first);

  ASSERT_TRUE(unpacking) << "the first run never got to unpacking";
  // The kill may land just after the swap, so two outcomes are allowed: the old bundle untouched,
  // or the new one with its payload at full size. A half-written bundle in the live place is the
  // outcome this rules out.
  const bool old_in_place = read_file(installed / "Contents" / "Info.plist") == "old plist";
  EXPECT_TRUE(old_in_place || fs::file_size(installed / "Contents" / "payload") == payload);
  EXPECT_FALSE(work_entries(apps).empty()) << "the killed run left its staging folder";

  ASSERT_EQ(testing::run_driver(home.path(), feed), 0);

  EXPECT_EQ(read_file(installed / "Contents" / "Info.plist"), "new plist");
  EXPECT_EQ(fs::file_size(installed / "Contents" / "payload"), payload);
  const auto data = home.path() / ".local" / "share" / "Orvella";
  EXPECT_EQ(read_file(data / "com.orvella.tarnix.converter" / "engine" / "core.bin"), "engine");
  EXPECT_TRUE(work_entries(apps).empty());
  EXPECT_TRUE(work_entries(data).empty());
  EXPECT_TRUE(work_entries(data / "com.orvella.tarnix.converter").empty());
}

// A disk that holds the archive once, but not a second time unpacked: the peak is foreseen
// before any byte is fetched, and the figure to free covers the unpacking too.
TEST_F(PipelineTest, ADiskTooSmallToUnpackKeepsTheInstalledVersionAndSaysHowMuchToFree) {
  // The disk has 6,291,456 bytes. The payload of 3500 * 1024 is 3,584,000 random bytes that do not
  // compress, so one copy fits, while archive and unpacked bundle together need about 7,168,000.
  testing::SmallTmpfs disk(6 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  testing::ScopedEnv home("HOME", disk.path().string());
  write_file(bundle_in(disk.path()) / "Contents" / "Info.plist", "old plist");
  SampleRelease release;
  // Fits the disk once, as the downloaded archive, but not a second time unpacked.
  release.application_kind = "zip -y";
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "new plist"},
                         {"Orvella Pro.app/Contents/payload", random_bytes(3500 * 1024, 4)}};
  const auto feed = publish_release(host_, "/release", release);
  auto s = settings();
  // settings() points at the fixture's home, so the applications folder has to be moved to the
  // small disk by hand. Joining an empty path adds the trailing separator.
  s.applications_folder = disk.path() / "Applications" / "";

  auto result = run_install(args(feed), events_.sink(), s);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("not enough free space in ", 0), 0u) << result.error();
  EXPECT_EQ(result.kind(), FailureKind::no_space);
  // Room for the archive and for what it unpacks to, beyond what the disk has.
  EXPECT_GT(result.failure().space_needed.value_or(0), 1024 * 1024u) << result.error();
  EXPECT_TRUE(host_.requests_for("/release/app.7z").empty());
  EXPECT_EQ(read_file(bundle_in(disk.path()) / "Contents" / "Info.plist"), "old plist");
  EXPECT_TRUE(work_entries(disk.path() / "Applications").empty());
}

TEST_F(PipelineTest, AnUnreachableFeedFallsBackToTheMirrorLocation) {
  SampleRelease release;
  release.application = {{"Orvella Pro.app/Contents/Info.plist", "from the mirror"}};
  publish_release(host_, "/mirror/config/mac/music/player/acme", release);
  // Nothing listens on this port, so the connection itself fails. That is what leads to the
  // mirror; a host that answers with an error status does not.
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest-mac.yml";

  auto result = run_install(args(dead), events_.sink(), settings());

  // The archives are named relative to the feed location, which did not answer; the mirror was
  // asked at the location built from business, product and brand.
  EXPECT_FALSE(host_.requests_for("/mirror/config/mac/music/player/acme/latest-mac.yml").empty());
  EXPECT_FALSE(result);
}

TEST_F(PipelineTest, AFeedThatCannotBeReadEndsAfterParsing) {
  // The text is readable and names a version, but lists no files, so it is the content of the feed
  // that fails here and not its transfer.
  host_.put("/release/latest-mac.yml", "version: 1\n");

  auto result = run_install(args(host_.url("/release/latest-mac.yml")), events_.sink(), settings());

  ASSERT_FALSE(result);
  EXPECT_TRUE(log_.has_message("Failed to parse yml: " + result.error()));
  EXPECT_EQ(events_.payloads(kInstallStateChanged).size(), 1u);
  EXPECT_FALSE(fs::exists(component_dir()) || fs::exists(cache_dir()));
}

std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// Counts the requests for something other than a feed, each comparison adding 0 or 1. Two feed
// requests and two archive requests give 2, so the count holds whether or not the mirror was asked
// as well.
std::size_t archive_requests(const ReleaseHost& host) {
  std::size_t count = 0;
  for (const auto& request : host.requests()) count += !request.target.ends_with(".yml");
  return count;
}

TEST_F(PipelineTest, AReleaseOlderThanTheInstalledApplicationIsRefused) {
  struct Case {
    std::string what;
    std::string installed_plist;
    std::string offered;
    bool from_mirror;  // the primary feed is down; the mirror offers the release
    bool installs;
  };
  const std::vector<Case> cases = {
      {"an older release", info_plist("3.0.0"), "2.4.0", false, false},
      {"an older release from the mirror", info_plist("3.0.0"), "2.4.0", true, false},
      {"an older pre-release", info_plist("3.0.0"), "3.0.0-rc.1", false, false},
      {"the same version, again", info_plist("3.0.0"), "3.0.0", false, true},
      {"a newer release", info_plist("3.0.0"), "3.0.1", false, true},
      {"an installed bundle without a version", "old plist", "2.4.0", false, true},
      {"an older release written with a space", info_plist("3.0.0"), "2.4.0 ", false, false},
      {"an older release with a suffix", info_plist("3.0.0"), "2.4.0_1", false, false},
      {"an older release with a note", info_plist("3.0.0"), "2.4.0 (old)", false, false},
      {"an offered version that is no version", info_plist("3.0.0"), "latest", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own home, because the installed version is what is being tested and a
    // bundle or cache from the case before would change the outcome.
    TempHome home;
    ReleaseHost host;
    LogCapture log;
    write_file(bundle_in(home.path()) / "Contents" / "Info.plist", c.installed_plist);
    SampleRelease release;
    // Quoted, the feed keeps a trailing space.
    release.version = "\"" + c.offered + "\"";
    release.application = {{"Orvella Pro.app/Contents/Info.plist", info_plist(c.offered)}};
    release.components = {{"engine", {{"engine/core.bin", "engine"}}}};
    std::string feed = publish_release(host, "/release", release);
    if (c.from_mirror) {
      publish_release(host, "/mirror/config/mac/music/player/acme", release);
      feed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest-mac.yml";
    }

    auto result = run_install(args(feed), events_.sink(),
                              testing::loopback_settings(host.url("/mirror"), home.path()));

    const auto plist = read_file(bundle_in(home.path()) / "Contents" / "Info.plist");
    if (c.installs) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(plist, info_plist(c.offered));
      continue;
    }
    ASSERT_FALSE(result);
    // The offered version is quoted as the feed wrote it, so the case "2.4.0 " expects its
    // trailing space in the message as well.
    EXPECT_EQ(result.error(),
              "the installed Orvella Pro 3.0.0 is newer than the offered " + c.offered);
    EXPECT_EQ(result.kind(), FailureKind::untrusted);
    EXPECT_TRUE(log.has_message(result.error()));
    EXPECT_EQ(plist, c.installed_plist);
    EXPECT_EQ(archive_requests(host), 0u) << "nothing of the older release is fetched";
    EXPECT_FALSE(fs::exists(home.path() / ".local" / "share" / "Orvella Pro" / "com.orvella.pro"));
  }
}

// The floor holds on the bundle about to go live, not on what the feed says of it: a feed may
// name one version and serve an archive of another, and the mirror's replacement digest vouches
// for the bytes only.
TEST_F(PipelineTest, ABundleOlderThanTheInstalledOneNeverGoesLiveWhateverTheFeedSays) {
  struct Case {
    std::string what;
    std::string installed_plist;
    std::string feed_version;
    std::string archive_plist;  // the Info.plist inside the application archive
    bool stale_digest;          // the feed's digest is wrong; the mirror has the right one
    std::string offered;        // as the refusal names it; empty: it installs
  };
  using testing::binary_info_plist;
  using testing::xml_info_plist;
  // In the refused cases the feed's version is 3.0.0 and would pass, so the refusal can come only
  // from the Info.plist in the archive. A build number does not count against a bundle: "3.0.0
  // (301)" over 3.0.0 installs. A new bundle without a readable version is refused here, since an
  // installed version is there to compare with.
  const std::vector<Case> cases = {
      {"the feed says 3.0.0, the archive holds 2.4.0", xml_info_plist("3.0.0"), "3.0.0",
       xml_info_plist("2.4.0"), false, "2.4.0"},
      {"the same, its Info.plist binary", xml_info_plist("3.0.0"), "3.0.0",
       binary_info_plist("2.4.0"), false, "2.4.0"},
      {"the same through the mirror's replacement digest", xml_info_plist("3.0.0"), "3.0.0",
       xml_info_plist("2.4.0"), true, "2.4.0"},
      {"an installed binary Info.plist", binary_info_plist("3.0.0"), "3.0.0",
       xml_info_plist("2.4.0_1"), false, "2.4.0_1"},
      {"a bundle that names no version", xml_info_plist("3.0.0"), "3.0.0", "no version", false,
       "bundle that names no version"},
      {"a bundle whose version is no version", xml_info_plist("3.0.0"), "3.0.0",
       xml_info_plist("latest"), false, "latest"},
      {"the same version with its build number", xml_info_plist("3.0.0"), "3.0.0",
       binary_info_plist("3.0.0 (301)"), false, ""},
      {"a newer bundle", xml_info_plist("3.0.0 (300)"), "3.0.1", xml_info_plist("3.0.1"), false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    ReleaseHost host;
    LogCapture log;
    write_file(bundle_in(home.path()) / "Contents" / "Info.plist", c.installed_plist);
    SampleRelease release;
    release.version = c.feed_version;
    release.application = {{"Orvella Pro.app/Contents/Info.plist", c.archive_plist}};
    release.components = {{"engine", {{"engine/core.bin", "engine"}}}};
    const std::string feed = publish_release(host, "/release", release);
    if (c.stale_digest) {
      std::string text = host.served("/release/latest-mac.yml");
      // The mirror has to get the text before it is altered below, because the same string is then
      // changed in place and published again as the primary feed.
      host.put("/mirror/config/mac/music/player/acme/latest-mac.yml", text);
      // The 8 is the length of "sha512: ", so at is the first character of the digest. The first
      // match is the application archive's digest, as components state an md5.
      const auto at = text.find("sha512: ") + 8;
      // 86 characters and "==" make 88, the length of a Base64 SHA-512 digest (64 bytes in groups
      // of three, four characters each). The value is well formed but does not match the archive,
      // so the installer turns to the mirror's feed for another one.
      text.replace(at, text.find('\n', at) - at, std::string(86, 'A') + "==");
      host.put("/release/latest-mac.yml", text);
    }

    auto result = run_install(args(feed), events_.sink(),
                              testing::loopback_settings(host.url("/mirror"), home.path()));

    const auto plist = read_file(bundle_in(home.path()) / "Contents" / "Info.plist");
    if (c.offered.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(plist, c.archive_plist);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the installed Orvella Pro 3.0.0 is newer than the offered " + c.offered);
    EXPECT_EQ(result.kind(), FailureKind::untrusted);
    EXPECT_TRUE(log.has_message(result.error()));
    EXPECT_EQ(plist, c.installed_plist);
    // Unlike a refusal based on the feed, this one comes after the archives were fetched and
    // unpacked. What matters is that engine did not go live, so the check is on its folder and not
    // on the requests made.
    EXPECT_FALSE(
        fs::exists(home.path() / ".local" / "share" / "Orvella Pro" / "com.orvella.pro" / "engine"))
        << "no component of the refused release went live either";
    EXPECT_TRUE(work_entries(bundle_in(home.path()).parent_path()).empty());
    if (c.stale_digest) {
      EXPECT_TRUE(log.contains("get md5 from alternate url")) << "the mirror's digest was taken";
    }
  }
}

// A feed that names one archive under 1,000 roles: it is fetched and unpacked once, and every
// role gets its entry and its registry member.
TEST_F(PipelineTest, AnArchiveNamedUnderManyRolesIsFetchedAndUnpackedOnce) {
  constexpr std::size_t kRoles = 1000;
  // Adding 1000 gives names of equal length, r1000 to r1999, so that no role is the beginning of
  // another.
  const auto role_of = [](std::size_t i) { return "r" + std::to_string(1000 + i); };
  testing::ArchiveFiles files;
  for (std::size_t i = 0; i < kRoles; ++i) files[role_of(i) + "/data"] = "data of " + role_of(i);
  testing::TempDir work;
  testing::make_archive(work.path() / "shared.zip", "zip", files);
  const std::string shared = read_file(work.path() / "shared.zip");
  host_.put("/release/shared.zip", shared);
  testing::make_archive(work.path() / "app.zip", "zip",
                        {{"Orvella Pro.app/Contents/Info.plist", "plist"}});
  const std::string app = read_file(work.path() / "app.zip");
  host_.put("/release/app.zip", app);
  // The feed is written by hand because all 1,000 entries have to name the same url, digest and
  // size, whereas publish_release serves a separate archive per component.
  std::string feed = "version: 1.0.0\nfiles:\n  - url: app.zip\n    sha512: " +
                     calc_sha512(work.path() / "app.zip", true).value() +
                     "\n    size: " + std::to_string(app.size()) + "\ncomponments:\n";
  const std::string md5 = calc_md5(work.path() / "shared.zip", false).value();
  for (std::size_t i = 0; i < kRoles; ++i) {
    feed += "  - role: " + role_of(i) +
            "\n    version: 1.0.0\n    url: shared.zip\n    md5: " + md5 +
            "\n    size: " + std::to_string(shared.size()) + "\n";
  }
  host_.put("/release/latest-mac.yml", feed);

  auto result = run_install(args(host_.url("/release/latest-mac.yml")), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  const auto requests = host_.requests_for("/release/shared.zip");
  // One archive may take more than one request, so the number is not fixed at 1. The application
  // archive, fetched once in the same run, serves as the measure; fetching per role would come to
  // about a thousand.
  EXPECT_LE(requests.size(), host_.requests_for("/release/app.zip").size())
      << "no more requests than one archive takes";
  // Equal first and last positions mean that the line does not occur a second time in the log.
  EXPECT_EQ(log_.text().find("Extracting file: "), log_.text().rfind("Extracting file: "))
      << "unpacked once";
  const auto registry = json::parse(read_file(data_dir() / "componments.json"));
  EXPECT_EQ(registry.size(), kRoles);
  for (std::size_t i = 0; i < kRoles; ++i) {
    const std::string role = role_of(i);
    EXPECT_EQ(read_file(component_dir() / role / "data"), "data of " + role);
    EXPECT_EQ(registry[role]["path"], (component_dir() / role).string());
  }
  // Progress counts the archive once: the downloads reach 100 %.
  double last = 0;
  for (const auto& event : events_.payloads(kInstallStateChanged)) {
    if (event["state"] == "Downloading") last = event["progress"].get<double>();
  }
  EXPECT_DOUBLE_EQ(last, 100.0);
  EXPECT_TRUE(no_work_left());
}

// The registry is what an installation writes besides the folders themselves. Finding out that it
// cannot be written only after the swap would leave new components under old entries, so the run
// has to notice it while everything live is still old.
TEST_F(PipelineTest, ARegistryThatCannotBeWrittenFailsBeforeAnythingLiveChanges) {
  write_file(bundle() / "Contents" / "Info.plist", "old plist");
  write_file(component_dir() / "engine" / "core.bin", "old engine");
  const std::string registry =
      R"({"engine":{"role":"engine","version":"0.9","size":10,"md5":"m","path":")" +
      (component_dir() / "engine").string() + "\"}}";
  write_file(data_dir() / "componments.json", registry);
  if (!make_immutable(data_dir() / "componments.json", true)) {
    GTEST_SKIP() << "chattr +i is not available here";
  }
  const auto feed = publish_release(host_, "/release", two_components_and_app());

  auto result = run_install(args(feed), events_.sink(), settings());
  // The flag is cleared before the first assertion. A failing ASSERT leaves the test at once, and
  // an immutable file would then keep the temporary home from being deleted.
  make_immutable(data_dir() / "componments.json", false);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.kind(), FailureKind::denied);
  EXPECT_NE(result.error().find("componments.json: Operation not permitted"), std::string::npos)
      << result.error();
  EXPECT_TRUE(log_.has_message("the registry cannot be written: " + result.error()));
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "old plist");
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), "old engine");
  EXPECT_FALSE(fs::exists(component_dir() / "node_modules.asar"));
  EXPECT_EQ(read_file(data_dir() / "componments.json"), registry);
  EXPECT_TRUE(no_work_left());
  // Only the unpacking was announced, each archive once: no step of putting them in place.
  std::map<std::string, int> announced;
  // Counts the Installing events for each role. A role whose archive was unpacked before the
  // downloads ended is missing from the map, which is fine; a count of 2 would mean that the step
  // of putting it in place was announced as well.
  for (const auto& event : events_.payloads(kInstallStateChanged)) {
    if (event["state"] == "Installing") ++announced[event["role"].get<std::string>()];
  }
  for (const auto& [role, times] : announced) EXPECT_EQ(times, 1) << role;
}

TEST_F(PipelineTest, AFolderInTheRegistrysPlaceGivesWayToTheRegistry) {
  // Creates a folder with contents where the registry file belongs. A file cannot be renamed over
  // a folder, so the installer has to clear the folder out of the way first.
  write_file(data_dir() / "componments.json" / "stray" / "file", "x");
  const auto feed = publish_release(host_, "/release", two_components_and_app());

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  const auto registry = json::parse(read_file(data_dir() / "componments.json"));
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_TRUE(no_work_left());
}

// The engine folder exists and the assets folder does not. Neither the feed nor the mirror has
// anything to offer, so the run fails, yet the assets entry is gone afterwards: the registry is
// corrected before the feed is needed. The engine entry must come through with its text unchanged.
TEST_F(PipelineTest, EveryRunFirstDropsWhatTheRegistryNamesButIsNotInstalled) {
  write_file(component_dir() / "engine" / "core.bin", "engine");
  const std::string engine =
      R"("engine":{"role":"engine","version":"1.0","size":10,"md5":"m","path":")" +
      (component_dir() / "engine").string() + "\"}";
  const std::string assets =
      R"("assets":{"role":"assets","version":"1.0","size":10,"md5":"m","path":")" +
      (component_dir() / "assets").string() + "\"}";
  write_file(data_dir() / "componments.json", "{" + engine + "," + assets + "}");
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/latest-mac.yml";

  ASSERT_FALSE(run_install(args(dead), events_.sink(), settings()));

  EXPECT_EQ(read_file(data_dir() / "componments.json"), "{" + engine + "}");
}

// Pipes, sockets and links named like the installer's leftovers, in every folder it cleans.
TEST_F(PipelineTest, LeftoversThatArePipesSocketsOrLinksDoNotHoldTheRunUp) {
  testing::TempDir elsewhere;
  write_file(elsewhere.path() / "keep.txt", "keep");
  std::vector<fs::path> fifos;
  std::vector<fs::path> planted;
  for (const auto& folder : {bundle().parent_path(), data_dir(), component_dir()}) {
    fs::create_directories(folder);
    // Builds a name such as ".fetchwell-swap-gone-Orvella Pro.app-fifo00", so the cleaning takes
    // the entry for an old bundle that was set aside, while the other names pass for staging
    // folders.
    const std::string swap = ".fetchwell-swap-gone-" + bundle().filename().string() + "-";
    for (const std::string& name : {std::string(".fetchwell-staging-fifo"), swap + "fifo00"}) {
      fifos.push_back(folder / name);
      // Opening a pipe for reading blocks until someone opens it for writing. Cleaning code that
      // opened these entries to look inside would hang here.
      ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0644), 0);
    }
    planted.insert(planted.end(), fifos.end() - 2, fifos.end());
    planted.push_back(folder / ".fetchwell-staging-sock");
    testing::make_socket_name(planted.back());
    // The links lead to a folder and a file outside the cleaned places. Removing them must take
    // away the link itself, which is why keep.txt is read again at the end.
    fs::create_directory_symlink(elsewhere.path(), folder / ".fetchwell-staging-link");
    fs::create_symlink(elsewhere.path() / "keep.txt", folder / (swap + "link00"));
    planted.push_back(folder / ".fetchwell-staging-link");
    planted.push_back(folder / (swap + "link00"));
  }
  const auto feed = publish_release(host_, "/release", two_components_and_app());

  // Runs in a thread of its own so that the test can give up waiting. A direct call would block
  // the whole test program if the installation hung on a pipe.
  auto run = std::async(std::launch::async,
                        [&] { return run_install(args(feed), events_.sink(), settings()); });
  if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Opening a pipe for both reading and writing without blocking releases a reader stuck in its
    // own open, and closing it again gives that reader the end of the input. Without this,
    // run.get() below would wait for ever and the failure would not be reported.
    for (const auto& fifo : fifos) ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    ADD_FAILURE() << "the installation waited on a pipe";
  }
  auto result = run.get();

  ASSERT_TRUE(result) << result.error();
  // symlink_status looks at the entry itself. Plain exists(path) would follow the planted links to
  // their targets, which are still there, and report a removed link's opposite number as the
  // answer for one that was left behind.
  for (const auto& path : planted) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "keep");
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "new plist");
  EXPECT_TRUE(no_work_left());
}

}  // namespace
}  // namespace fetchwell
