// Updates and repairs by the real program (window-less), against the loopback release host that
// counts the bytes it sends per archive: an installed 1.0.0 updated to a 1.0.1 that changes two of
// the application's hundred files and one of its two components, then repaired after a file of
// the bundle was removed; a host whose ranges lie; components changed on the disk after they were
// installed; and the kept archives on a disk without room for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "download/digest.h"
#include "support/archives.h"
#include "support/install_driver.h"
#include "support/program_run.h"
#include "support/release_host.h"
#include "support/small_tmpfs.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_file;
using testing::ReleaseHost;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

struct Archive {
  std::string bytes;
  std::string md5;
  std::string sha512;
};

Archive make(std::string_view kind, const testing::ArchiveFiles& files) {
  TempDir work;
  const fs::path path = work.path() / "archive";
  testing::make_archive(path, kind, files);
  return {read_file(path), calc_md5(path, false).value(), calc_sha512(path, true).value()};
}

std::string plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string></dict></plist>\n";
}

struct Part {
  std::string role;
  std::string version;
  std::shared_ptr<const Archive> archive;
};

struct Release {
  std::string version;
  testing::ArchiveFiles app_files;
  std::shared_ptr<const Archive> app;
  std::vector<Part> parts;
};

// Puts the release's archives and its feed under `folder`; the feed's address.
std::string publish(ReleaseHost& host, const std::string& folder, const Release& release) {
  host.put(folder + "/app.zip", release.app->bytes);
  std::string feed = "version: " + release.version +
                     "\nfiles:\n  - url: app.zip\n    sha512: " + release.app->sha512 +
                     "\n    size: " + std::to_string(release.app->bytes.size()) +
                     "\ncomponments:\n";
  for (const Part& part : release.parts) {
    host.put(folder + "/" + part.role + ".zip", part.archive->bytes);
    feed += "  - role: " + part.role + "\n    version: " + part.version +
            "\n    url: " + part.role + ".zip\n    md5: " + part.archive->md5 +
            "\n    size: " + std::to_string(part.archive->bytes.size()) + "\n";
  }
  host.put(folder + "/latest-mac.yml", feed);
  return host.url(folder + "/latest-mac.yml");
}

// The application's files: a property list naming the version and `count` files of `size`
// random bytes, those in `changed` with other bytes than in 1.0.0.
testing::ArchiveFiles app_files(const std::string& version, int count, std::size_t size,
                                const std::vector<int>& changed = {}) {
  testing::ArchiveFiles files{{"Orvella.app/Contents/Info.plist", plist(version)}};
  for (int i = 0; i < count; ++i) {
    const bool differs = std::find(changed.begin(), changed.end(), i) != changed.end();
    files["Orvella.app/Contents/Resources/file-" + std::to_string(i) + ".bin"] =
        testing::random_bytes(size, static_cast<unsigned>(i + (differs ? 1000 : 1)));
  }
  return files;
}

Release make_release(const std::string& version, testing::ArchiveFiles files,
                     std::vector<Part> parts) {
  auto app = std::make_shared<const Archive>(make("zip store", files));
  return Release{version, std::move(files), std::move(app), std::move(parts)};
}

// Everything under `root` by relative path: a file's bytes, a link's text, a folder as such.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[name] = "folder";
    } else {
      out[name] = read_file(it->path());
    }
  }
  return out;
}

// The bundle's tree as the archive's files make it.
std::map<std::string, std::string> expected_bundle(const testing::ArchiveFiles& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, content] : files) {
    const std::string inside = fs::path(name).lexically_relative("Orvella.app").string();
    out[inside] = content;
    for (fs::path parent = fs::path(inside).parent_path(); !parent.empty();
         parent = parent.parent_path()) {
      out[parent.string()] = "folder";
    }
  }
  return out;
}

// The registry with the installation's own folder taken out of every path.
json registry_of(const testing::DriverPlaces& places) {
  json registry = json::parse(read_file(places.registry));
  for (auto& [role, member] : registry.items()) {
    member["path"] =
        fs::path(member["path"].get<std::string>()).lexically_relative(places.components).string();
  }
  return registry;
}

std::uint64_t sent(const ReleaseHost& host, const std::string& path) {
  std::uint64_t bytes = 0;
  for (const auto& request : host.requests_for(path)) bytes += request.body_bytes_sent;
  return bytes;
}

// What the host sent of each path from now on.
class SentSince {
 public:
  explicit SentSince(const ReleaseHost& host) : host_(host) {}
  std::uint64_t operator()(const std::string& path) {
    if (!start_.contains(path)) start_[path] = 0;
    return sent(host_, path) - start_[path];
  }
  void mark(const std::vector<std::string>& paths) {
    for (const auto& path : paths) start_[path] = sent(host_, path);
  }

 private:
  const ReleaseHost& host_;
  std::map<std::string, std::uint64_t> start_;
};

fs::path log_file(const fs::path& home) {
  return home / ".local" / "state" / "com.orvella.tarnix.converter.installer" /
         "Orvella Installer.log";
}

// The log of the last run.
std::string log_of(const fs::path& home) { return read_file(log_file(home)); }

// Runs the program to its end as a deployment script does, its tracking visits sent to `host`,
// with a log of its own: its exit status. Its disk seems to have room to keep the archives,
// however full the one the tests share is, unless it is the `real` one.
enum class Disk { roomy, real };
int install(const fs::path& home, const std::string& feed, const ReleaseHost& host,
            Disk disk = Disk::roomy) {
  fs::remove(log_file(home));
  auto environment = testing::program_environment(home, {"TRACE_URL=" + host.url("/track")});
  if (disk == Disk::roomy)
    environment = testing::with_preload(std::move(environment), FETCHWELL_ROOMY_DISK);
  testing::ProgramRun run(FETCHWELL_PROGRAM, {"--silent", "--progress", "none", "--feed-url", feed},
                          environment);
  return run.wait().value_or(-1);
}

bool logged(const fs::path& home, const std::string& text) {
  return log_of(home).find(text) != std::string::npos;
}

// 1.0.0 and 1.0.1 as the goals describe them, made once for the suite: a hundred files of 1 MiB
// in the application, two of them (and the version in its property list) changed in 1.0.1;
// components of 10 MB, "engine" changed, "assets" the very same archive.
struct Releases {
  Release old_release;
  Release new_release;
};

const Releases& releases() {
  static const Releases made = [] {
    const auto assets = std::make_shared<const Archive>(
        make("zip store", {{"assets/pictures.bin", testing::random_bytes(10'000'000, 31)}}));
    const auto engine_old = std::make_shared<const Archive>(
        make("zip store", {{"engine/core.bin", testing::random_bytes(10'000'000, 41)}}));
    const auto engine_new = std::make_shared<const Archive>(
        make("zip store", {{"engine/core.bin", testing::random_bytes(10'000'000, 42)}}));
    return Releases{make_release("1.0.0", app_files("1.0.0", 100, kMiB),
                                 {{"engine", "1.0.0", engine_old}, {"assets", "1.0.0", assets}}),
                    make_release("1.0.1", app_files("1.0.1", 100, kMiB, {17, 64}),
                                 {{"engine", "1.0.1", engine_new}, {"assets", "1.0.0", assets}})};
  }();
  return made;
}

TEST(UpdateInstall, AnUpdateAndARepairFetchOnlyWhatChanged) {
  ReleaseHost host;
  const Releases& r = releases();
  const std::string old_feed = publish(host, "/r100", r.old_release);
  const std::string new_feed = publish(host, "/r101", r.new_release);
  TempDir home;
  TempDir clean_home;
  const auto places = testing::driver_places(home.path());
  const auto clean = testing::driver_places(clean_home.path());

  ASSERT_EQ(install(home.path(), old_feed, host), 0) << log_of(home.path());
  ASSERT_EQ(install(clean_home.path(), new_feed, host), 0) << log_of(clean_home.path());

  SentSince since(host);
  since.mark({"/r101/app.zip", "/r101/engine.zip", "/r101/assets.zip"});
  const std::size_t app_requests = host.requests_for("/r101/app.zip").size();
  ASSERT_EQ(install(home.path(), new_feed, host), 0) << log_of(home.path());

  const std::uint64_t app_size = r.new_release.app->bytes.size();
  std::printf("figure: update, bytes sent of the app %llu of %llu, engine %llu, assets %llu\n",
              static_cast<unsigned long long>(since("/r101/app.zip")),
              static_cast<unsigned long long>(app_size),
              static_cast<unsigned long long>(since("/r101/engine.zip")),
              static_cast<unsigned long long>(since("/r101/assets.zip")));
  EXPECT_LE(since("/r101/app.zip"), 5 * kMiB) << "of " << app_size;
  EXPECT_LE(since("/r101/assets.zip"), 64 * kKiB);
  EXPECT_GE(since("/r101/engine.zip"), r.new_release.parts[0].archive->bytes.size());
  EXPECT_EQ(tree(places.bundle), tree(clean.bundle));
  EXPECT_EQ(tree(places.components), tree(clean.components));
  EXPECT_EQ(registry_of(places), registry_of(clean));
  EXPECT_EQ(registry_of(places)["engine"]["version"], "1.0.1");
  EXPECT_EQ(tree(places.bundle), expected_bundle(r.new_release.app_files));
  EXPECT_TRUE(
      logged(home.path(), "updating " + host.url("/r101/app.zip") + " from the kept 1.0.0: "))
      << log_of(home.path());
  EXPECT_TRUE(logged(home.path(), "kept assets 1.0.0: unchanged, not downloaded"));
  // Every request for the new archive is a range: one for its end, then the missing bytes.
  const auto asked = host.requests_for("/r101/app.zip");
  const std::string end = "-" + std::to_string(app_size - 1);
  int tails = 0;
  for (std::size_t i = app_requests; i < asked.size(); ++i) {
    ASSERT_TRUE(asked[i].range) << "a plain request for the archive";
    tails += asked[i].range->ends_with(end) ? 1 : 0;
  }
  EXPECT_EQ(tails, 1);

  // A repair of the same release after a file of the bundle went missing.
  fs::remove(places.bundle / "Contents" / "Resources" / "file-50.bin");
  since.mark({"/r101/app.zip", "/r101/engine.zip", "/r101/assets.zip"});
  ASSERT_EQ(install(home.path(), new_feed, host), 0) << log_of(home.path());

  const std::uint64_t repair =
      since("/r101/app.zip") + since("/r101/engine.zip") + since("/r101/assets.zip");
  std::printf("figure: repair, bytes sent %llu\n", static_cast<unsigned long long>(repair));
  EXPECT_LE(repair, 3 * kMiB);
  EXPECT_EQ(tree(places.bundle), tree(clean.bundle));
  EXPECT_EQ(tree(places.components), tree(clean.components));
  EXPECT_TRUE(logged(home.path(), "kept engine 1.0.1: unchanged, not downloaded"));
  EXPECT_TRUE(logged(home.path(), "kept assets 1.0.0: unchanged, not downloaded"));
}

TEST(UpdateInstall, ARangeWithOtherBytesFailsTheDigestAndTheArchiveIsFetchedPlainly) {
  ReleaseHost host;
  const Releases& r = releases();
  const std::string old_feed = publish(host, "/r100", r.old_release);
  const std::string new_feed = publish(host, "/r101", r.new_release);
  TempDir home;
  const auto places = testing::driver_places(home.path());
  ASSERT_EQ(install(home.path(), old_feed, host), 0) << log_of(home.path());

  host.set_false_ranges("/r101/app.zip", 1);
  ASSERT_EQ(install(home.path(), new_feed, host), 0) << log_of(home.path());

  EXPECT_TRUE(logged(home.path(), "installer md5 not match: ")) << log_of(home.path());
  EXPECT_GE(sent(host, "/r101/app.zip"), r.new_release.app->bytes.size());
  EXPECT_EQ(tree(places.bundle), expected_bundle(r.new_release.app_files));
  EXPECT_EQ(registry_of(places)["engine"]["version"], "1.0.1");
}

// A small release, for the cases that need no large archive.
Release small_release() {
  const auto engine = std::make_shared<const Archive>(
      make("zip", {{"engine/core.bin", testing::random_bytes(300'000, 51)},
                   {"engine/lib/helper.txt", "helper"}}));
  const auto assets =
      std::make_shared<const Archive>(make("zip", {{"assets/pictures.bin", "pictures"}}));
  return make_release("1.0.0", app_files("1.0.0", 3, 100'000),
                      {{"engine", "1.0.0", engine}, {"assets", "1.0.0", assets}});
}

TEST(UpdateInstall, AComponentChangedOnTheDiskIsInstalledAgain) {
  ReleaseHost host;
  const Release release = small_release();
  const std::string feed = publish(host, "/r", release);
  TempDir home;
  const auto places = testing::driver_places(home.path());
  ASSERT_EQ(install(home.path(), feed, host), 0) << log_of(home.path());
  const auto installed = tree(places.components);
  const fs::path engine = places.components / "engine";

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"a file edited", [&] { write_file(engine / "lib" / "helper.txt", "helped"); }},
      {"a file of the same size edited",
       [&] {
         std::string bytes = read_file(engine / "core.bin");
         bytes[1000] = static_cast<char>(bytes[1000] ^ 1);
         write_file(engine / "core.bin", bytes);
       }},
      {"a file removed", [&] { fs::remove(engine / "lib" / "helper.txt"); }},
      {"a file added", [&] { write_file(engine / "lib" / "extra.txt", "extra"); }},
      {"a folder added", [&] { fs::create_directories(engine / "new folder"); }},
  };
  for (const Case& c : cases) {
    c.change();
    SentSince since(host);
    since.mark({"/r/engine.zip", "/r/assets.zip"});
    ASSERT_EQ(install(home.path(), feed, host), 0) << c.what << log_of(home.path());
    EXPECT_EQ(tree(places.components), installed) << c.what;
    EXPECT_TRUE(logged(home.path(), "engine 1.0.0 is installed but its files changed")) << c.what;
    EXPECT_TRUE(logged(home.path(), "kept assets 1.0.0: unchanged, not downloaded")) << c.what;
    EXPECT_FALSE(logged(home.path(), "kept engine 1.0.0: unchanged")) << c.what;
    // The engine's archive came from the cache, the assets' was not needed.
    EXPECT_LE(since("/r/engine.zip") + since("/r/assets.zip"), 64 * kKiB) << c.what;
  }
  // Left as installed, both stay.
  ASSERT_EQ(install(home.path(), feed, host), 0) << log_of(home.path());
  EXPECT_TRUE(logged(home.path(), "kept engine 1.0.0: unchanged, not downloaded"));
  EXPECT_EQ(tree(places.components), installed);
}

TEST(UpdateInstall, AKeptArchiveThatNoLongerPassesItsDigestIsFetchedAgain) {
  ReleaseHost host;
  const Release release = small_release();
  const std::string feed = publish(host, "/r", release);
  TempDir home;
  const auto places = testing::driver_places(home.path());
  ASSERT_EQ(install(home.path(), feed, host), 0) << log_of(home.path());
  const fs::path kept = places.data / "installer-cache" / "kept" / "installer.archive";
  std::string bytes = read_file(kept);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  write_file(kept, bytes);
  fs::remove_all(places.bundle);
  const std::uint64_t before = sent(host, "/r/app.zip");

  ASSERT_EQ(install(home.path(), feed, host), 0) << log_of(home.path());

  EXPECT_TRUE(logged(home.path(), "installer md5 not match: ")) << log_of(home.path());
  EXPECT_GE(sent(host, "/r/app.zip") - before, release.app->bytes.size());
  EXPECT_EQ(tree(places.bundle), expected_bundle(release.app_files));
  EXPECT_EQ(read_file(kept), release.app->bytes) << "the good archive is kept now";
}

TEST(UpdateInstall, ADiskWithoutRoomKeepsNoArchive) {
  testing::SmallTmpfs disk(64 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  ReleaseHost host;
  const Release release = small_release();
  const std::string feed = publish(host, "/r", release);
  const auto places = testing::driver_places(disk.path());

  ASSERT_EQ(install(disk.path(), feed, host, Disk::real), 0) << log_of(disk.path());

  // 64 MiB of disk are far below the 1 GiB an installation leaves free: nothing is kept.
  EXPECT_EQ(tree(places.bundle), expected_bundle(release.app_files));
  EXPECT_EQ(testing::kept_files(places.data / "installer-cache"), std::vector<std::string>{});
  EXPECT_TRUE(logged(disk.path(), "not keeping the archive of installer 1.0.0"))
      << log_of(disk.path());
  // Without them the same release installs again from the host.
  const std::uint64_t before = sent(host, "/r/app.zip");
  fs::remove_all(places.bundle);
  ASSERT_EQ(install(disk.path(), feed, host, Disk::real), 0) << log_of(disk.path());
  EXPECT_GE(sent(host, "/r/app.zip") - before, release.app->bytes.size());
  EXPECT_EQ(tree(places.bundle), expected_bundle(release.app_files));
}

}  // namespace
}  // namespace fetchwell
