// Whole install commands in the setups that operators and vendors make by hand: proxy variables
// as login shells export them (empty, blank, in either case, only the plain-HTTP one) and feeds
// as people write them (CR line ends, mixed line ends, merge keys). Each case installs from a
// loopback release host, asks a loopback report service for its address and, when it fails,
// uploads its log there, with a loopback forward proxy that records whatever reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/log.h"
#include "download/digest.h"
#include "install_command.h"
#include "platform/folders.h"
#include "support/archives.h"
#include "support/event_recorder.h"
#include "support/forward_proxy.h"
#include "support/loopback_install.h"
#include "support/proxy_environment.h"
#include "support/release_host.h"
#include "support/report_host.h"
#include "support/stand_ins.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;

struct Archive {
  std::string bytes;
  std::string md5;     // hexadecimal, as components state it
  std::string sha512;  // Base64, as the application archive states it
  std::string url;     // where the release host of one case serves it
};

Archive make_zip(const testing::ArchiveFiles& files) {
  testing::TempDir work;
  const auto file = work.path() / "made.zip";
  testing::make_archive(file, "zip", files);
  return {read_file(file), calc_md5(file, false).value(), calc_sha512(file, true).value(), ""};
}

Archive publish(testing::ReleaseHost& host, const std::string& path, Archive archive) {
  host.put(path, archive.bytes);
  archive.url = host.url(path);
  return archive;
}

enum class FeedForm { kLf, kCrOnly, kMixedLineEnds, kMergeKeys, kNotAFeed };

// The feed of the application archive and the components codecs and fonts, in one form.
std::string feed_in(FeedForm form, const Archive& app, const Archive& codecs,
                    const Archive& fonts) {
  const std::string files = "files:\n  - url: " + app.url + "\n    sha512: " + app.sha512 +
                            "\n    size: " + std::to_string(app.bytes.size()) + "\n";
  const auto component = [](const std::string& role, const Archive& archive, bool merged) {
    return (merged ? "  - <<: *shared\n    role: " : "  - role: ") + role +
           (merged ? "" : "\n    version: 1.0.0") + "\n    url: " + archive.url +
           "\n    md5: " + archive.md5 + "\n    size: " + std::to_string(archive.bytes.size()) +
           "\n";
  };
  const std::string lf = "version: 3.0.0\n" + files + "componments:\n" +
                         component("codecs", codecs, false) + component("fonts", fonts, false);
  const auto with_line_ends = [&lf](std::vector<std::string> ends) {
    std::string out;
    std::size_t line = 0;
    for (const char c : lf) out += c == '\n' ? ends[line++ % ends.size()] : std::string(1, c);
    return out;
  };
  switch (form) {
    case FeedForm::kLf:
      return lf;
    case FeedForm::kCrOnly:
      return with_line_ends({"\r"});
    case FeedForm::kMixedLineEnds:
      return with_line_ends({"\r\n", "\r", "\n"});
    case FeedForm::kMergeKeys:
      // The shared digest is wrong on purpose: each entry's own one must win.
      return "version: 3.0.0\nshared: &shared\n  version: 1.0.0\n"
             "  md5: ffffffffffffffffffffffffffffffff\n" +
             files + "componments:\n" + component("codecs", codecs, true) +
             component("fonts", fonts, true);
    case FeedForm::kNotAFeed:
      return "version: 3.0.0\n";
  }
  return "";
}

// The feed location. It answers once the report's upload address has arrived (the log says so),
// so a failed run always has somewhere to send its log.
class FeedHost {
 public:
  FeedHost(std::string feed, fs::path log_path)
      : feed_(std::move(feed)), log_path_(std::move(log_path)) {
    host_.server().Get("/latest-mac.yml", [this](const httplib::Request&, httplib::Response& res) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (read_file(log_path_).find("] success get bug report config\n") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      res.set_content(feed_, "text/yaml");
    });
    host_.start();
  }
  std::string url() const { return host_.url("/latest-mac.yml"); }

 private:
  std::string feed_;
  fs::path log_path_;
  testing::TestHost host_;
};

// The registry's entries without their folders, which differ from one HOME to the next.
json registry_without_paths(const fs::path& file) {
  json registry = json::parse(read_file(file), nullptr, false);
  if (!registry.is_object()) return registry;
  for (auto& entry : registry) entry.erase("path");
  return registry;
}

json component_entry(const std::string& role, const Archive& archive) {
  return {
      {"role", role}, {"version", "1.0.0"}, {"size", archive.bytes.size()}, {"md5", archive.md5}};
}

bool any_starts_with(const std::vector<std::string>& texts, const std::string& start) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.starts_with(start); });
}

TEST(OperatorSetups, ProxyVariablesAndFeedsAsWrittenByHand) {
  struct Case {
    const char* name;
    // "PROXY" stands for the recording forward proxy, "DEAD" for a proxy port that refuses.
    std::map<std::string, std::string> env;
    FeedForm feed;
    bool via_proxy;  // every request of the run went through the proxy, else none did
  };
  const Case cases[] = {
      {"an LF feed, no proxy", {}, FeedForm::kLf, false},
      {"a feed with CR line ends", {}, FeedForm::kCrOnly, false},
      {"a feed with mixed line ends", {}, FeedForm::kMixedLineEnds, false},
      {"a feed with merge keys", {}, FeedForm::kMergeKeys, false},
      {"an empty HTTP_PROXY installs directly", {{"HTTP_PROXY", ""}}, FeedForm::kLf, false},
      {"every variable empty or blank installs directly",
       {{"HTTP_PROXY", ""},
        {"http_proxy", " "},
        {"HTTPS_PROXY", ""},
        {"https_proxy", "\t"},
        {"ALL_PROXY", ""},
        {"all_proxy", ""},
        {"NO_PROXY", ""},
        {"no_proxy", ""}},
       FeedForm::kLf,
       false},
      {"only HTTP_PROXY carries every request", {{"HTTP_PROXY", "PROXY"}}, FeedForm::kLf, true},
      {"only http_proxy carries every request", {{"http_proxy", "PROXY"}}, FeedForm::kLf, true},
      {"with both cases set the upper-case one wins",
       {{"HTTP_PROXY", "PROXY"}, {"http_proxy", "DEAD"}},
       FeedForm::kLf,
       true},
      {"an empty upper case leaves the lower case in charge",
       {{"HTTP_PROXY", ""}, {"http_proxy", "PROXY"}},
       FeedForm::kLf,
       true},
      {"only an HTTPS proxy: plain HTTP goes direct",
       {{"HTTPS_PROXY", "DEAD"}},
       FeedForm::kLf,
       false},
      {"only HTTP_PROXY: a failed run's log upload goes through it too",
       {{"HTTP_PROXY", "PROXY"}},
       FeedForm::kNotAFeed,
       true},
  };
  const Archive app_zip = make_zip({{"Orvella Pro.app/Contents/Info.plist", "plist"}});
  const Archive codecs_zip = make_zip({{"codecs/h264.bin", "codec"}});
  const Archive fonts_zip = make_zip({{"fonts/sans.ttf", "font"}});
  // One case, its own HOME and hosts; a failed assertion ends only this case.
  const auto check = [&](const Case& c) {
    testing::TempHome home;
    const fs::path log_path =
        *log_file(Platform::linux_desktop, "com.orvella.pro.installer", "Orvella Pro Installer");
    ASSERT_TRUE(
        log::setup({true, log_path.parent_path(), log_path.filename().string(), false}).ok());
    testing::StandIns stand_ins;
    stand_ins.add("xdg-open");  // the installed application is started
    testing::ReleaseHost release;
    testing::ReportHost report;
    testing::ForwardProxy proxy;
    const Archive app = publish(release, "/app.zip", app_zip);
    const Archive codecs = publish(release, "/codecs.zip", codecs_zip);
    const Archive fonts = publish(release, "/fonts.zip", fonts_zip);
    FeedHost feed(feed_in(c.feed, app, codecs, fonts), log_path);
    const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) {
      env[name] = value == "PROXY"  ? "http://127.0.0.1:" + std::to_string(proxy.port())
                  : value == "DEAD" ? dead
                                    : value;
    }
    testing::ProxyEnvironment scoped(env);
    InstallCommandSettings settings = default_install_command_settings();
    settings.pipeline = testing::loopback_settings(dead, home.path());
    settings.report = {report.config_url(), "support@example.com", Platform::linux_desktop};
    settings.process_args = {};
    testing::EventRecorder events;

    run_install_command(testing::loopback_install_args(feed.url()),
                        AppHandle{events.sink(), nullptr, nullptr, nullptr}, settings);

    const bool fails = c.feed == FeedForm::kNotAFeed;
    const auto finished = events.payloads(kInstallFinished);
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_EQ(finished[0]["error"], fails) << finished[0].dump();
    if (fails) {
      EXPECT_EQ(report.uploads().size(), 1u) << "the failed run's log was not uploaded";
    } else {
      const json expected = {{"codecs", component_entry("codecs", codecs)},
                             {"fonts", component_entry("fonts", fonts)}};
      EXPECT_EQ(registry_without_paths(home.path() / ".local" / "share" / "Orvella Pro" /
                                       "componments.json"),
                expected);
      EXPECT_EQ(
          read_file(home.path() / "Applications" / "Orvella Pro.app" / "Contents" / "Info.plist"),
          "plist");
    }
    EXPECT_FALSE(report.config_requests().empty());

    const auto targets = proxy.targets();
    if (!c.via_proxy) {
      EXPECT_TRUE(targets.empty()) << targets.front();
      return;
    }
    std::vector<std::string> expected = {report.config_url() + "?", feed.url()};
    if (fails) {
      expected.push_back(report.upload_url());
    } else {
      for (const Archive* archive : {&app, &codecs, &fonts}) expected.push_back(archive->url);
    }
    for (const auto& start : expected) {
      EXPECT_TRUE(any_starts_with(targets, start)) << start << " did not reach the proxy";
    }
    for (const auto& target : targets) {
      EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                              [&](const std::string& start) { return target.starts_with(start); }))
          << target << " was not asked for";
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace fetchwell
