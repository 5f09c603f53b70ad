/*
 * Drives staging, installation and registration of components with real archives in temporary
 * folders. The install() helper works in two phases: it stages the whole list, stopping at the
 * first failure, and then passes the staged results to one install_components call, which
 * announces them and moves them into place. The failure tests rely on that split: a bad archive, a
 * refused role or a plain file in the way must leave the installed entries untouched and the
 * cached archives where they are. The registry tests check the JSON written from the component
 * list and the component folder.
 */
#include "install/components.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/log.h"
#include "install/extract.h"
#include "install/plain_name.h"
#include "install/registry.h"
#include "support/archives.h"
#include "support/event_recorder.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using nlohmann::json;
using testing::ArchiveFiles;
using testing::EventRecorder;
using testing::LogCapture;
using testing::make_archive;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

class ComponentsTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so component_dir_ already has its value.
  // Its parent "app data" does not exist yet, hence create_directories.
  ComponentsTest() { fs::create_directories(component_dir_); }

  // A downloaded component whose archive (in the cache) holds `files`.
  LocalComponent downloaded(const std::string& role, std::uint64_t size, const ArchiveFiles& files,
                            std::string_view kind = "7z") {
    // The file name depends on the role alone, so two components of one role in the same test
    // share one archive path.
    const auto archive = cache_ / (role + "-archive");
    make_archive(archive, kind, files);
    // The size is a declared number, not the archive's real length, which lets tests pick round
    // shares. For example, ("engine", 30) gives version "1.0.30" and checksum text "md5-engine".
    return {role, "1.0." + std::to_string(size), size, "md5-" + role, archive.string()};
  }

  // Stages every component, then announces and moves them into place, as an installation does;
  // stops when one cannot be staged.
  Result<void> install(const ComponentList& components) {
    std::vector<StagedComponent> staged;
    for (const auto* c : components) {
      auto one = stage_component(*c, component_dir_, bundled_7z());
      // Returning here drops what was staged so far. Tests that look at work_entries() afterwards
      // expect those work folders to be gone by then.
      if (!one) return one.failure();
      staged.push_back(std::move(one.value()));
    }
    // Pointers into `staged` are taken only once it is complete; taken in the loop above, they
    // would dangle as soon as push_back reallocated the vector.
    std::vector<IncomingComponent> incoming;
    for (std::size_t i = 0; i < components.size(); ++i)
      incoming.push_back({components[i], &staged[i]});
    return install_components(incoming, component_dir_, events_.sink());
  }

  // The names of the installer's work folders left in the component folder.
  std::vector<std::string> work_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(component_dir_)) {
      const auto name = entry.path().filename().string();
      // The prefix also covers the ".fetchwell-staging-" folders, which are created inside the
      // component folder itself.
      if (name.starts_with(".fetchwell-")) names.push_back(name);
    }
    return names;
  }

  // root_ must stay declared before the two paths, which are initialised from it. Members are
  // destroyed in reverse order, so it also outlives the rest of the fixture.
  TempDir root_;
  // The blank in "app data" makes the tests cover paths that would split in two if a command line
  // were built without quoting.
  fs::path component_dir_ = root_.path() / "app data" / "com.example.app";
  fs::path cache_ = root_.path();
  EventRecorder events_;
  LogCapture log_;
};

TEST_F(ComponentsTest, InstallsEachComponentAnnouncingItsShareOfNinety) {
  const auto a = downloaded("engine", 30, {{"engine/bin.txt", "engine"}});
  const auto b = downloaded("assets", 70, {{"assets/pic.txt", "pic"}}, "zip");

  auto result = install({&a, &b});

  ASSERT_TRUE(result) << result.error();
  const auto events = events_.payloads(kInstallStateChanged);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json::parse(R"({"state":"Installing","role":"engine","progress":0.0,
                                      "total_bytes":100})"));
  // Progress is the share of the declared sizes that lies before this component, scaled to 90: 30
  // of 100 bytes come before assets, so 30 / 100 * 90 = 27. The first component has nothing before
  // it and starts at 0.
  EXPECT_EQ(events[1], json::parse(R"({"state":"Installing","role":"assets","progress":27.0,
                                      "total_bytes":100})"));
  EXPECT_EQ(read_file(component_dir_ / "engine" / "bin.txt"), "engine");
  EXPECT_EQ(read_file(component_dir_ / "assets" / "pic.txt"), "pic");
  // The archives stay in the cache: the pipeline keeps them once the whole release is in place.
  EXPECT_TRUE(fs::exists(*a.path));
  EXPECT_TRUE(fs::exists(*b.path));
  EXPECT_TRUE(log_.contains("Extracting file: " + *a.path + " to \"" + component_dir_.string() +
                            "/.fetchwell-staging-"));
  EXPECT_TRUE(work_entries().empty());
  EXPECT_FALSE(log_.has_message("Removed zip file"));
}

TEST_F(ComponentsTest, SizesAddingUpToZeroSendNoNumber) {
  const auto a = downloaded("empty", 0, {{"empty/x", "x"}});
  ASSERT_TRUE(install({&a}));
  const auto events = events_.payloads(kInstallStateChanged);
  ASSERT_EQ(events.size(), 1u);
  // With a total of 0 there is no share to compute, so the progress is null rather than the result
  // of a division by zero.
  EXPECT_TRUE(events[0]["progress"].is_null());
  EXPECT_EQ(events[0]["total_bytes"], 0);
}

TEST_F(ComponentsTest, AnEmptyListDoesNothingAndRegistersNothing) {
  // This works because the folder is still empty: fs::remove does not delete a folder with
  // contents. Its absence after the installation shows that an empty list does not even create it.
  fs::remove(component_dir_);
  ASSERT_TRUE(install({}));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_FALSE(fs::exists(component_dir_));

  const auto registry = root_.path() / "componments.json";
  // The registry is written although the component folder is gone, and an empty list still gives a
  // valid JSON object.
  ASSERT_TRUE(write_components_json(registry, component_dir_, {}));
  EXPECT_EQ(read_file(registry), "{}");
}

TEST_F(ComponentsTest, TheOldEntryIsRemovedEveryTime) {
  for (int round = 0; round < 2; ++round) {
    // The new archive has no stale.txt, so the file disappears only if the old folder is replaced
    // as a whole. Merging the new files into it would leave it behind. The second round repeats
    // this over a folder that an installation put there.
    write_file(component_dir_ / "engine" / "stale.txt", "old");
    const auto a = downloaded("engine", 10, {{"engine/bin.txt", "same"}});
    ASSERT_TRUE(install({&a}));
    EXPECT_FALSE(fs::exists(component_dir_ / "engine" / "stale.txt")) << round;
    EXPECT_EQ(read_file(component_dir_ / "engine" / "bin.txt"), "same");
  }
  EXPECT_TRUE(log_.has_message("removing old component dir: engine"));
}

TEST_F(ComponentsTest, APlainFileInTheWayStopsTheInstallationBeforeAnythingMoves) {
  write_file(component_dir_ / "first" / "a", "old a");
  const auto first = downloaded("first", 10, {{"first/a", "a"}});
  const auto blocked = downloaded("blocked", 10, {{"blocked/b", "b"}});
  const auto later = downloaded("later", 10, {{"later/c", "c"}});
  // The obstacle belongs to the middle component. The one before it could already have been
  // replaced if the check were made component by component, which the "old a" check below would
  // show.
  write_file(component_dir_ / "blocked", "a file, not a folder");

  auto result = install({&first, &blocked, &later});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "cannot replace " + (component_dir_ / "blocked").string() + ": Not a directory");
  EXPECT_EQ(read_file(component_dir_ / "first" / "a"), "old a");
  EXPECT_EQ(read_file(component_dir_ / "blocked"), "a file, not a folder");
  for (const auto* c : {&first, &blocked, &later}) EXPECT_TRUE(fs::exists(*c->path)) << c->role;
  EXPECT_FALSE(fs::exists(component_dir_ / "later"));
  // No event either: the obstacle is found before the first component is announced.
  EXPECT_TRUE(events_.events().empty());
  EXPECT_TRUE(work_entries().empty());
}

TEST_F(ComponentsTest, ASymbolicLinkInTheWayIsRemovedNotFollowed) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "keep.txt", "keep");
  // Deleting through this link would empty the folder elsewhere, and writing through it would put
  // bin.txt there. The link itself has to go, and a real folder has to take its place.
  fs::create_directory_symlink(elsewhere.path(), component_dir_ / "engine");
  const auto a = downloaded("engine", 10, {{"engine/bin.txt", "new"}});

  ASSERT_TRUE(install({&a}));

  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(component_dir_ / "engine"));
  EXPECT_EQ(read_file(component_dir_ / "engine" / "bin.txt"), "new");
}

TEST_F(ComponentsTest, AComponentThatFailsItsChecksLeavesEveryInstalledComponentAsItWas) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;  // writes the engine's archive
    std::string error;
  };
  const std::string big = testing::random_bytes(4096, 7);
  const std::vector<Case> cases = {
      {"a truncated archive", [](const fs::path& p) { testing::make_damaged_archive(p); },
       "exec 7z error, error code Some(2)"},
      {"a checksum failure",
       [&](const fs::path& p) {
         // The lambda captures `big` by reference, which is fine because `big` is declared before
         // `cases` and outlives it.
         testing::make_bad_checksum_archive(p, {{"engine/core", big}});
       },
       "exec 7z error, error code Some(2)"},
      {"not an archive", [](const fs::path& p) { write_file(p, "plain text"); },
       "Unknown file format."},
      {"no entry for the role",
       [](const fs::path& p) {
         make_archive(p, "zip", {{"bin/core", "core"}});
       },
       "the archive of engine holds no engine"},
      {"a link out of its entry",
       [](const fs::path& p) {
         // The target is resolved from inside "engine": the first ".." reaches the folder that
         // holds the entry, and the other two climb out beyond it.
         make_archive(p, "zip -y", {{"engine/core", "core"}}, {}, {{"engine/etc", "../../.."}});
       },
       R"(the link "engine/etc" points outside "engine": "../../..")"},
  };
  for (const auto& c : cases) {
    // Both old files are written afresh for each case, so the checks below do not depend on what
    // an earlier case left.
    write_file(component_dir_ / "assets" / "pic.txt", "old pic");
    write_file(component_dir_ / "engine" / "core", "old core");
    const auto assets = downloaded("assets", 10, {{"assets/pic.txt", "new pic"}});
    // Built by hand because downloaded() would write a valid archive; c.make puts the case's own
    // file at this path instead.
    LocalComponent engine{"engine", "2", 10, "m", (cache_ / "engine-archive").string()};
    c.make(*engine.path);
    // A capture per case keeps a failure message of an earlier case from satisfying the check
    // below.
    LogCapture log;

    // The good component comes first, so it is already staged when the engine fails. The old
    // picture survives only because nothing moves before the whole list is staged.
    auto result = install({&assets, &engine});

    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(read_file(component_dir_ / "engine" / "core"), "old core") << c.what;
    EXPECT_EQ(read_file(component_dir_ / "assets" / "pic.txt"), "old pic") << c.what;
    EXPECT_TRUE(fs::exists(*engine.path) && fs::exists(*assets.path)) << c.what;
    EXPECT_TRUE(log.has_message("Failed to extract file: " + *engine.path)) << c.what;
    EXPECT_TRUE(work_entries().empty()) << c.what;
  }
}

TEST_F(ComponentsTest, SevenZipSaysWhyItFailed) {
  LocalComponent engine{"engine", "2", 10, "m", (cache_ / "engine-archive").string()};
  testing::make_bad_checksum_archive(*engine.path,
                                     {{"engine/core", testing::random_bytes(4096, 7)}});

  ASSERT_FALSE(install({&engine}));

  EXPECT_TRUE(log_.has_message("command exit status Some(2)"));
  EXPECT_TRUE(log_.contains("7z errors: ")) << log_.text();
  // The returned error carries just the exit status; the tool's own reason reaches the log, and
  // this is where to look for it.
  EXPECT_TRUE(log_.contains("CRC Failed")) << log_.text();
}

TEST_F(ComponentsTest, LinksInsideAComponentArriveAsLinks) {
  // The links form a chain: bin/core leads to lib/libcore.so, which leads to libcore.so.1. The
  // targets are relative, so they still resolve after the entry has moved from the staging folder
  // to its final place.
  const auto engine = [&] {
    const auto archive = cache_ / "engine-archive";
    make_archive(
        archive, "zip -y", {{"engine/lib/libcore.so.1", "core"}}, {},
        {{"engine/lib/libcore.so", "libcore.so.1"}, {"engine/bin/core", "../lib/libcore.so"}});
    return LocalComponent{"engine", "2", 10, "m", archive.string()};
  }();

  ASSERT_TRUE(install({&engine}));

  EXPECT_EQ(fs::read_symlink(component_dir_ / "engine" / "bin" / "core"), "../lib/libcore.so");
  EXPECT_EQ(read_file(component_dir_ / "engine" / "bin" / "core"), "core");
}

TEST_F(ComponentsTest, HostileRolesAreRefusedBeforeAnythingIsTouched) {
  write_file(root_.path() / "app data" / "sentinel", "still here");
  write_file(component_dir_ / "x", "still here");
  // The last role needs its explicit length of 3: built from the bare literal, the string would
  // end at the NUL and become the harmless role "a".
  for (const std::string& role :
       std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc", std::string("a\0b", 3)}) {
    LocalComponent c{role, "1", 5, "m", (cache_ / "hostile-archive").string()};
    // Unpacked in a staging folder directly below the component folder, "../x" would land on the
    // component folder's own "x", which is why that file is checked below.
    make_archive(*c.path, "7z", {{"../x", "overwritten"}});

    auto result = install({&c});

    ASSERT_FALSE(result) << role;
    // The message quotes the role, so an empty role or one with a NUL still shows up in the text.
    EXPECT_EQ(result.error(), "invalid component role: " + log::quoted(role));
    EXPECT_TRUE(fs::exists(*c.path)) << role;
    EXPECT_EQ(read_file(root_.path() / "app data" / "sentinel"), "still here") << role;
    EXPECT_EQ(read_file(component_dir_ / "x"), "still here") << role;
  }
}

TEST_F(ComponentsTest, NodeModulesArchiveReplacesTheAsarAndTheRegistryPointsAtIt) {
  write_file(component_dir_ / "node_modules.asar", "older asar");
  // The archive's entry is not named after its role: it arrives as node_modules.asar_tmp and takes
  // its final name during the installation, replacing the older asar.
  const auto modules = downloaded("node_modules", 10, {{"node_modules.asar_tmp", "new asar"}});

  ASSERT_TRUE(install({&modules}));

  EXPECT_EQ(read_file(component_dir_ / "node_modules.asar"), "new asar");
  EXPECT_FALSE(fs::exists(component_dir_ / "node_modules.asar_tmp"));
  EXPECT_TRUE(log_.has_message("rename node_modules.asar_tmp to node_modules.asar"));
  const auto registry = root_.path() / "componments.json";
  ASSERT_TRUE(write_components_json(registry, component_dir_, {&modules}));
  EXPECT_EQ(json::parse(read_file(registry))["node_modules"]["path"],
            (component_dir_ / "node_modules.asar").string());
}

TEST_F(ComponentsTest, NodeModulesFolderIsRegisteredAsTheFolder) {
  const auto modules = downloaded("node_modules", 10, {{"node_modules/left-pad/index.js", "x"}});
  ASSERT_TRUE(install({&modules}));
  const auto registry = root_.path() / "componments.json";
  ASSERT_TRUE(write_components_json(registry, component_dir_, {&modules}));
  // The registered path follows what was installed: here the plain folder, in the asar test the
  // file node_modules.asar.
  EXPECT_EQ(json::parse(read_file(registry))["node_modules"]["path"],
            (component_dir_ / "node_modules").string());
  EXPECT_FALSE(fs::exists(component_dir_ / "node_modules.asar"));
}

TEST_F(ComponentsTest, RegistryIsCompactKeyedByRoleAndTheLaterDuplicateWins) {
  // None of these components is installed. The registry takes its paths from the component folder
  // and the role, so the cache paths given here must not appear in it.
  const LocalComponent engine{"engine", "2.1", 30, "abc", "/cache/engine.7z"};
  const LocalComponent first_assets{"assets", "1", 1, "old", "/cache/a1"};
  const LocalComponent assets{"assets", "3", 70, "def", "/cache/a2"};
  const auto registry = root_.path() / "componments.json";
  write_file(registry, std::string(500, 'x'));  // a longer old file is truncated
  // umask returns the previous mask, which is kept so that it can be put back after the call; the
  // mask belongs to the whole process and would otherwise carry over into later tests.
  const mode_t mask = ::umask(022);

  auto result = write_components_json(registry, component_dir_, {&engine, &first_assets, &assets});
  ::umask(mask);

  ASSERT_TRUE(result) << result.error();
  const std::string text = read_file(registry);
  const std::string engine_entry = R"("engine":{"role":"engine","version":"2.1","size":30,)"
                                   R"("md5":"abc","path":")" +
                                   (component_dir_ / "engine").string() + "\"}";
  const std::string assets_entry = R"("assets":{"role":"assets","version":"3","size":70,)"
                                   R"("md5":"def","path":")" +
                                   (component_dir_ / "assets").string() + "\"}";
  // The two roles may come in either order, but the fields within an entry have a fixed order.
  // Only the later assets entry, version "3", may appear.
  EXPECT_TRUE(text == "{" + engine_entry + "," + assets_entry + "}" ||
              text == "{" + assets_entry + "," + engine_entry + "}")
      << text;

  const auto fresh = root_.path() / "fresh.json";
  ::umask(027);
  ASSERT_TRUE(write_components_json(fresh, component_dir_, {&engine}));
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
  // A new file gets the usual 0666 reduced by the mask: 0666 without the bits of 027 leaves 0640.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace fetchwell
