// Installations killed between any two of their renames, on a file system with a one-step swap
// and on one without: whatever the kill left, the next run leaves every bundle and component in
// its old or its new version (never none), no leftovers, and a registry that names only what is
// installed, even when that next run itself fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/failure_kind.h"
#include "support/install_driver.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using testing::DriverOptions;
using testing::DriverPlaces;
using testing::read_file;
using testing::SampleRelease;
using testing::TempDir;

namespace fs = std::filesystem;
using testing::work_entries;

std::string info_plist(const std::string& version) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleShortVersionString</key>
	<string>)" +
         version + R"(</string>
</dict>
</plist>
)";
}

// One version of the product. The two versions' files differ in length, so that their archives
// (and the component versions the feed derives from their sizes) differ too.
struct ProductVersion {
  std::string version;
  std::string tag;  // in every file of this version
  bool asar;        // node_modules comes as its asar file, else as a folder
};

const ProductVersion kOld{"1.0.0", "one", false};
const ProductVersion kNew{"2.0.0", "second-version", true};

SampleRelease release_of(const ProductVersion& v) {
  SampleRelease release;
  release.version = v.version;
  release.application = {{"Orvella.app/Contents/Info.plist", info_plist(v.version)},
                         {"Orvella.app/Contents/MacOS/orvella", "orvella " + v.tag}};
  release.components = {
      {"engine", {{"engine/core.bin", "core " + v.tag}, {"engine/lib/x.bin", "x " + v.tag}}},
      v.asar
          ? testing::SampleComponent{"node_modules", {{"node_modules.asar_tmp", "asar " + v.tag}}}
          : testing::SampleComponent{"node_modules", {{"node_modules/index.js", "nm " + v.tag}}},
  };
  return release;
}

// Which version the bundle is, whole; empty when it is missing or a mix.
std::string bundle_version(const DriverPlaces& places) {
  for (const auto* v : {&kOld, &kNew}) {
    if (fs::exists(places.bundle / "Contents" / "Info.plist") &&
        read_file(places.bundle / "Contents" / "Info.plist") == info_plist(v->version) &&
        read_file(places.bundle / "Contents" / "MacOS" / "orvella") == "orvella " + v->tag) {
      return v->tag;
    }
  }
  return "";
}

std::string engine_version(const DriverPlaces& places) {
  const auto engine = places.components / "engine";
  for (const auto* v : {&kOld, &kNew}) {
    if (fs::exists(engine / "core.bin") && read_file(engine / "core.bin") == "core " + v->tag &&
        read_file(engine / "lib" / "x.bin") == "x " + v->tag) {
      return v->tag;
    }
  }
  return "";
}

// Role → version, of a registry.
std::map<std::string, std::string> versions(const json& registry) {
  std::map<std::string, std::string> out;
  for (const auto& [role, member] : registry.items()) out[role] = member["version"];
  return out;
}

// Copies the folder `from` to `to`, links as links.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class InterruptedInstallTest : public ::testing::Test {
 protected:
  InterruptedInstallTest() {
    old_feed_ = publish_release(host_, "/old", release_of(kOld));
    new_feed_ = publish_release(host_, "/new", release_of(kNew));
    // A later release whose application archive is gone: its run recovers, then fails.
    auto broken = release_of(kNew);
    broken.version = "3.0.0";
    broken_feed_ = publish_release(host_, "/broken", broken);
    host_.put("/broken/app.7z", std::vector<testing::Reply>{{404, ""}});
  }

  // The component versions each version's registry names.
  json registry_after(const std::vector<std::string>& feeds) {
    TempDir home;
    for (const auto& feed : feeds) EXPECT_EQ(testing::run_driver(home.path(), feed), 0) << feed;
    return json::parse(read_file(testing::driver_places(home.path()).registry));
  }

  // Every member names a version of its role whose files are there, at its path.
  void expect_true_registry(const DriverPlaces& places) {
    const auto registry = json::parse(read_file(places.registry));
    for (const auto& [role, member] : registry.items()) {
      SCOPED_TRACE(role);
      const std::string version = member["version"];
      const ProductVersion* v = version == old_registry_[role]["version"]   ? &kOld
                                : version == new_registry_[role]["version"] ? &kNew
                                                                            : nullptr;
      ASSERT_NE(v, nullptr) << version;
      const fs::path path = member["path"].get<std::string>();
      if (role == "engine") {
        EXPECT_EQ(path, places.components / "engine");
        EXPECT_EQ(engine_version(places), v->tag);
      } else {
        ASSERT_EQ(role, "node_modules");
        EXPECT_EQ(path, places.components / (v->asar ? "node_modules.asar" : "node_modules"));
        EXPECT_EQ(read_file(v->asar ? path : path / "index.js"),
                  (v->asar ? "asar " : "nm ") + v->tag);
      }
    }
  }

  testing::ReleaseHost host_;
  std::string old_feed_;
  std::string new_feed_;
  std::string broken_feed_;
  json old_registry_;
  json new_registry_;
};

TEST_F(InterruptedInstallTest, KilledAtEveryRenameTheNextRunLeavesOldOrNewNeverNone) {
  old_registry_ = registry_after({old_feed_});
  new_registry_ = registry_after({old_feed_, new_feed_});
  for (const std::string role : {"engine", "node_modules"}) {
    ASSERT_NE(old_registry_[role]["version"], new_registry_[role]["version"]) << role;
  }
  // The old version installed, and a copy of it that is put back in its place before every round
  // (the registry names places inside this HOME).
  TempDir work;
  const fs::path home = work.path() / "home";
  const fs::path installed = work.path() / "installed";
  const DriverPlaces places = testing::driver_places(home);
  ASSERT_EQ(testing::run_driver(home, old_feed_), 0);
  copy_tree(home, installed);

  for (const bool one_step : {false, true}) {
    SCOPED_TRACE(one_step ? "one-step swap" : "two renames");
    int rounds = 0;
    int app_missing = 0;  // rounds whose kill left no bundle until the next run
    bool completed = false;
    const bool failed_before = HasFailure();
    for (int n = 1; n <= 100 && !completed; ++n) {
      SCOPED_TRACE("killed before rename " + std::to_string(n));
      copy_tree(installed, home);
      DriverOptions options;
      options.no_one_step_swap = !one_step;
      options.kill_at_rename = n;

      const int end = testing::run_driver(home, new_feed_, options);

      if (end == 0) {
        completed = true;
        EXPECT_EQ(bundle_version(places), kNew.tag);
        EXPECT_EQ(versions(json::parse(read_file(places.registry))), versions(new_registry_));
        continue;
      }
      ASSERT_EQ(end, -SIGKILL);
      ++rounds;
      app_missing += !fs::exists(places.bundle);

      // The later run's application archive is gone from the host: it fails to download.
      ASSERT_EQ(testing::run_driver(home, broken_feed_), exit_code(FailureKind::host_error));

      EXPECT_NE(bundle_version(places), "") << "an application is always live";
      EXPECT_NE(engine_version(places), "") << "so is every component";
      const bool folder = fs::exists(places.components / "node_modules");
      const bool asar = fs::exists(places.components / "node_modules.asar");
      EXPECT_TRUE(folder || asar);
      if (folder) {
        EXPECT_EQ(read_file(places.components / "node_modules" / "index.js"), "nm one");
      }
      if (asar) {
        EXPECT_EQ(read_file(places.components / "node_modules.asar"), "asar second-version");
      }
      expect_true_registry(places);
      for (const auto& folder_path : {places.applications, places.data, places.components}) {
        EXPECT_TRUE(work_entries(folder_path).empty()) << folder_path;
      }
      if (HasFailure() && !failed_before) break;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(rounds, 5);
    // Only two renames ever leave the bundle's place empty, and only until the next run.
    if (one_step) {
      EXPECT_EQ(app_missing, 0);
    } else {
      EXPECT_GT(app_missing, 0);
    }
  }
}

}  // namespace
}  // namespace fetchwell
