// The download stage of whole installations against a loopback release host that a hostile or
// merely odd host, feed or machine could give us: short disk space, addresses with spaces, a
// proxy written without a scheme, feed locations answering with an error status, junk in the
// cache, archives whose names collide, long roles and many components under a low descriptor
// limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/log.h"
#include "download/component_download.h"
#include "download/digest.h"
#include "download/download_journal.h"
#include "pipeline/pipeline.h"
#include "support/archives.h"
#include "support/event_recorder.h"
#include "support/forward_proxy.h"
#include "support/loopback_install.h"
#include "support/proxy_environment.h"
#include "support/release_host.h"
#include "support/scoped_descriptor_limit.h"
#include "support/small_tmpfs.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveFiles;
using testing::read_file;
using testing::ReleaseHost;
using testing::Reply;
using testing::ScopedEnv;
using testing::write_file;

struct Archive {
  std::string bytes;
  std::string md5;     // hexadecimal, as components state it
  std::string sha512;  // Base64, as the application archive states it
};

Archive make_zip(const ArchiveFiles& files) {
  testing::TempDir work;
  const auto path = work.path() / "made.zip";
  testing::make_archive(path, "zip", files);
  return {read_file(path), calc_md5(path, false).value(), calc_sha512(path, true).value()};
}

struct FeedEntry {
  std::string role;  // "" for the application archive
  std::string url;
  const Archive* archive;
};

// A feed naming the application archive (the first entry) and the components after it.
std::string feed_text(const std::vector<FeedEntry>& entries) {
  const FeedEntry& app = entries.front();
  std::string feed =
      "version: 3.0.0\nfiles:\n  - url: '" + app.url + "'\n    sha512: " + app.archive->sha512 +
      "\n    size: " + std::to_string(app.archive->bytes.size()) + "\ncomponments:\n";
  if (entries.size() == 1) feed = feed.substr(0, feed.size() - 1) + " []\n";
  for (auto entry = entries.begin() + 1; entry != entries.end(); ++entry) {
    feed += "  - role: '" + entry->role + "'\n    version: 1.0.0\n    url: '" + entry->url +
            "'\n    md5: " + entry->archive->md5 +
            "\n    size: " + std::to_string(entry->archive->bytes.size()) + "\n";
  }
  return feed;
}

class PipelineDownloadsTest : public ::testing::Test {
 protected:
  InstallArgs args(const std::string& feed_url) const {
    return testing::loopback_install_args(feed_url);
  }
  PipelineSettings settings() const {
    return testing::loopback_settings(host_.url("/mirror"), home());
  }
  fs::path home() const { return fs::path(std::getenv("HOME")); }
  fs::path data_dir() const { return home() / ".local" / "share" / "Orvella Pro"; }
  fs::path component_dir() const { return data_dir() / "com.orvella.pro"; }
  fs::path cache_dir() const { return data_dir() / "installer-cache"; }
  fs::path bundle() const { return home() / "Applications" / "Orvella Pro.app"; }

  // Publishes an application archive and the given components under /release.
  std::string publish(const std::map<std::string, ArchiveFiles>& components) {
    app_ = make_zip({{"Orvella Pro.app/Contents/Info.plist", "plist"}});
    host_.put("/release/app.zip", app_.bytes);
    std::vector<FeedEntry> entries = {{"", "app.zip", &app_}};
    parts_.reserve(components.size());
    for (const auto& [role, files] : components) {
      parts_.push_back(make_zip(files));
      host_.put("/release/" + role + ".zip", parts_.back().bytes);
      entries.push_back({role, role + ".zip", &parts_.back()});
    }
    host_.put("/release/latest-mac.yml", feed_text(entries));
    return host_.url("/release/latest-mac.yml");
  }

  testing::TempHome home_;
  testing::LogCapture log_;
  testing::ProxyEnvironment no_proxies_;
  ReleaseHost host_;
  testing::EventRecorder events_;
  Archive app_;
  std::vector<Archive> parts_;
};

TEST_F(PipelineDownloadsTest, ShortOfFreeSpaceFailsBeforeAnyArchiveIsFetched) {
  testing::SmallTmpfs disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  ScopedEnv home("HOME", disk.path().string());
  const auto feed = publish({{"engine", {{"engine/core.bin", testing::random_bytes(1500000, 4)}}}});

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_FALSE(result);
  // The archive to fetch, and as much again unpacked (all it is known to take before it is in).
  EXPECT_EQ(result.error().find("not enough free space in " + cache_dir().string() + ": 3.0 MB " +
                                "needed, "),
            0u)
      << result.error();
  EXPECT_TRUE(result.error().ends_with(" available")) << result.error();
  EXPECT_EQ(host_.requests().size(), 1u) << "only the feed was fetched";
  EXPECT_TRUE(fs::is_empty(cache_dir()));
}

TEST_F(PipelineDownloadsTest, AddressesWithSpacesAreSentPercentEncoded) {
  const Archive app = make_zip({{"Orvella Pro.app/Contents/Info.plist", "plist"}});
  const Archive engine = make_zip({{"engine/core.bin", "core"}});
  host_.put("/dl/My%20App.zip", app.bytes);
  host_.put("/my%20release/sub%20dir/Engine%20One.zip", engine.bytes);
  host_.put("/my%20release/latest-mac.yml",
            feed_text({{"", host_.url("/dl/My App.zip"), &app},
                       {"engine", "sub dir/Engine One.zip", &engine}}));

  auto result =
      run_install(args(host_.url("/my release/latest-mac.yml")), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "plist");
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), "core");
  EXPECT_FALSE(host_.requests_for("/dl/My%20App.zip").empty());
  EXPECT_FALSE(host_.requests_for("/my%20release/sub%20dir/Engine%20One.zip").empty());
  // The cache file is named after the address as it is sent.
  EXPECT_TRUE(log_.has_message("start download installer to " +
                               log::quoted((cache_dir() / "my%20app.zip").string())))
      << log_.text();
}

TEST_F(PipelineDownloadsTest, AProxyWrittenWithoutASchemeCarriesEveryRequest) {
  testing::ForwardProxy proxy;
  const auto feed = publish({{"engine", {{"engine/core.bin", "core"}}}});
  testing::ProxyEnvironment env({{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}});

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  const auto targets = proxy.targets();
  EXPECT_EQ(targets.size(), host_.requests().size());
  for (const std::string path :
       {"/release/latest-mac.yml", "/release/app.zip", "/release/engine.zip"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), host_.url(path)), targets.end()) << path;
  }
}

TEST_F(PipelineDownloadsTest, AFeedLocationAnsweringAnErrorStatusSaysSo) {
  struct Case {
    int status;
    std::string answer;
  };
  for (const auto& c : {Case{404, "404 Not Found"}, Case{503, "503 Service Unavailable"}}) {
    SCOPED_TRACE(c.answer);
    ReleaseHost host;
    host.put("/release/latest-mac.yml", std::vector<Reply>{Reply{c.status, "<html>down</html>"}});
    testing::LogCapture log;
    auto s = settings();
    s.mirror_base_url = host.url("/mirror");

    auto result = run_install(args(host.url("/release/latest-mac.yml")), events_.sink(), s);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), host.url("/release/latest-mac.yml") + " answered " + c.answer);
    EXPECT_TRUE(log.has_message("Failed to parse yml: " + result.error())) << log.text();
    // A 503 is asked again (until the outage limit), a 404 is not; neither leads to the mirror.
    const auto asked = host.requests_for("/release/latest-mac.yml").size();
    EXPECT_EQ(host.requests().size(), asked) << "an answer does not lead to the mirror";
    if (c.status == 404) {
      EXPECT_EQ(asked, 1u);
    } else {
      EXPECT_GT(asked, 1u);
    }
  }
}

TEST_F(PipelineDownloadsTest, WhatEarlierRunsLeftInTheCacheIsRemoved) {
  const auto feed = publish({{"engine", {{"engine/core.bin", "core"}}}});
  const fs::path outside = home() / "outside.txt";
  write_file(outside, "not ours");
  fs::create_directories(cache_dir() / "engine.zip" / "nested");      // a folder at a cache path
  fs::create_symlink(outside, cache_dir() / "app.zip");               // a link at a cache path
  write_file(cache_dir() / "old-1.0.zip", std::string(100000, 'p'));  // a killed run's partial

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), "core");
  EXPECT_EQ(testing::cache_entries(cache_dir()), std::vector<std::string>{"kept"});
  EXPECT_EQ(testing::kept_files(cache_dir()),
            (std::vector<std::string>{"engine.archive", "engine.record", "installer.archive",
                                      "installer.record"}));
}

// A file of the user's hard-linked at an archive's cache name, with a journal that matches the
// feed and claims its bytes: the download goes into a file of its own, and the user's file keeps
// every byte, whether the download's digest matched or not.
TEST_F(PipelineDownloadsTest, AHardLinkInTheCacheIsNeverWrittenThrough) {
  const auto feed = publish({{"engine", {{"engine/core.bin", "core"}}}});
  const fs::path outside = home() / "thesis.txt";
  const std::string precious = testing::random_bytes(app_.bytes.size() + 5000, 9);
  write_file(outside, precious);
  fs::create_directories(cache_dir());
  fs::create_hard_link(outside, cache_dir() / "app.zip");
  const std::string url = host_.url("/release/app.zip");
  ASSERT_TRUE(write_journal(journal_path(cache_dir() / "app.zip"),
                            {url, app_.bytes.size(), app_.sha512, "", {{0, 999}}}));
  // And one at a journal's name.
  const fs::path notes = home() / "notes.txt";
  write_file(notes, "my notes");
  fs::create_hard_link(notes, journal_path(cache_dir() / "engine.zip"));

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(outside), precious);
  EXPECT_EQ(read_file(notes), "my notes");
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  EXPECT_EQ(fs::hard_link_count(notes), 1u);
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "plist");
  EXPECT_EQ(testing::cache_entries(cache_dir()), std::vector<std::string>{"kept"});
}

// A journal an earlier run left, tampered with: 100,000 ranges of one byte each, and a validator
// with a line break and a header of its own after it. The download still costs few requests,
// and no such header reaches the host.
TEST_F(PipelineDownloadsTest, ATamperedJournalCostsFewRequestsAndSendsNoHeaderOfItsOwn) {
  const std::string core = testing::random_bytes(300000, 5);
  const auto feed = publish({{"engine", {{"engine/core.bin", core}}}});
  const Archive& engine = parts_.front();
  ASSERT_GT(engine.bytes.size(), 200'000u);
  fs::create_directories(cache_dir());
  write_file(cache_dir() / "engine.zip", engine.bytes);
  DownloadJournal journal{host_.url("/release/engine.zip"),
                          engine.bytes.size(),
                          engine.md5,
                          "\"v1\"\r\nX-Injected: yes",
                          {}};
  for (std::uint64_t i = 0; i < 100'000; ++i) journal.ranges.push_back({2 * i, 2 * i});
  ASSERT_TRUE(write_journal(journal_path(cache_dir() / "engine.zip"), journal));

  auto result = run_install(args(feed), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), core);
  const auto requests = host_.requests_for("/release/engine.zip");
  EXPECT_LE(requests.size(), 1000u);
  for (const auto& request : host_.requests()) {
    for (const auto& name : request.header_names) EXPECT_NE(name, "x-injected");
    EXPECT_EQ(request.if_range.value_or("").find('\r'), std::string::npos);
  }
}

TEST_F(PipelineDownloadsTest, ArchivesWhoseNamesCollideBothInstall) {
  const Archive app = make_zip({{"Orvella Pro.app/Contents/Info.plist", "plist"}});
  const Archive engine = make_zip({{"engine/core.bin", "core"}});
  host_.put("/release/Orvella.zip", app.bytes);
  host_.put("/release/sub/ORVELLA.zip", engine.bytes);
  host_.put("/release/latest-mac.yml",
            feed_text({{"", "Orvella.zip", &app}, {"engine", "sub/ORVELLA.zip", &engine}}));

  auto result = run_install(args(host_.url("/release/latest-mac.yml")), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(bundle() / "Contents" / "Info.plist"), "plist");
  EXPECT_EQ(read_file(component_dir() / "engine" / "core.bin"), "core");
  EXPECT_TRUE(log_.has_message("start download engine to " +
                               log::quoted((cache_dir() / "orvella.zip").string())));
  EXPECT_TRUE(log_.has_message("start download installer to " +
                               log::quoted((cache_dir() / "orvella-2.zip").string())));
}

TEST_F(PipelineDownloadsTest, ARoleMustFitInAFileName) {
  struct Case {
    std::size_t length;
    bool installs;
  };
  const Archive app = make_zip({{"Orvella Pro.app/Contents/Info.plist", "plist"}});
  for (const auto& c : {Case{255, true}, Case{256, false}, Case{1 << 20, false}}) {
    SCOPED_TRACE(c.length);
    const std::string role(c.length, 'r');
    ReleaseHost host;
    const Archive part = make_zip({{c.installs ? role + "/a" : "a", "a"}});
    host.put("/app.zip", app.bytes);
    host.put("/part.zip", part.bytes);
    host.put("/latest-mac.yml", feed_text({{"", "app.zip", &app}, {role, "part.zip", &part}}));

    auto result = run_install(args(host.url("/latest-mac.yml")), events_.sink(), settings());

    ASSERT_EQ(result.ok(), c.installs) << (result ? "" : result.error().substr(0, 100));
    if (c.installs) {
      EXPECT_EQ(read_file(component_dir() / role / "a"), "a");
    } else {
      EXPECT_EQ(result.error().find("invalid component role: \"rrr"), 0u);
      // The message carries the start of the role, not all of it.
      EXPECT_LT(result.error().size(), log::kMaxShownBytes + 100);
    }
  }
  auto long_name = args(host_.url("/none.yml"));
  long_name.name = std::string(256, 'n');
  host_.put("/none.yml", feed_text({{"", "app.zip", &app}}));
  EXPECT_EQ(
      run_install(long_name, events_.sink(), settings()).error().find("invalid application name: "),
      0u);
}

// 150 components under a soft limit of 256 descriptors: with every archive at once the
// connections and files outnumber the descriptors; eight at a time they fit.
TEST_F(PipelineDownloadsTest, ManyComponentsUnderALowDescriptorLimit) {
  constexpr int kComponents = 150;
  const Archive app = make_zip({{"Orvella Pro.app/Contents/Info.plist", "plist"}});
  host_.put("/release/app.zip", app.bytes);
  std::vector<FeedEntry> entries = {{"", "app.zip", &app}};
  std::vector<Archive> parts;
  parts.reserve(kComponents);
  for (int i = 0; i < kComponents; ++i) {
    const std::string role = "c" + std::to_string(i);
    parts.push_back(make_zip({{role + "/part.bin", role}}));
    host_.put("/release/" + role + ".zip", parts.back().bytes);
    entries.push_back({role, role + ".zip", &parts.back()});
  }
  host_.put("/release/latest-mac.yml", feed_text(entries));
  testing::ScopedDescriptorLimit low(256);

  auto result = run_install(args(host_.url("/release/latest-mac.yml")), events_.sink(), settings());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(component_dir() / "c149" / "part.bin"), "c149");
  EXPECT_EQ(nlohmann::json::parse(read_file(data_dir() / "componments.json")).size(),
            static_cast<std::size_t>(kComponents));

  // A component task logs its start once its turn has come and its end before it lets the turn
  // go: between the two lines no more than eight tasks are ever at work.
  int running = 0;
  int most = 0;
  for (const auto& line : log_.lines()) {
    if (line.find("] start download component ") != std::string::npos) ++running;
    if (line.find("] end download component ") != std::string::npos) --running;
    most = std::max(most, running);
  }
  EXPECT_LE(most, kMaxDownloadsAtOnce);
  EXPECT_GT(most, 1) << "the downloads still overlap";
}

}  // namespace
}  // namespace fetchwell
