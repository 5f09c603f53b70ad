/*
 * Covers the registry, a JSON object with one member per role: reading it, pruning what is no
 * longer installed, withdrawing roles about to change, and writing it over obstacles or onto a
 * full disk. The fixture gives each test a fresh folder with two components on disk but no
 * registry, so a test puts its own in place first. Expected contents are built with the same
 * member() helper that builds the input, and are compared byte for byte.
 */
#include "install/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/small_tmpfs.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// Gives false both when chattr cannot be run and when it exits with an error, so a caller can skip
// what the machine does not support. Whoever sets the flag has to clear it again, or the temporary
// folder cannot be removed.
bool make_immutable(const fs::path& path, bool on) {
  auto done = run_process("chattr", {on ? "+i" : "-i", path.string()});
  return done && done->exit_code == 0;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    // These two are what counts as installed. A member whose path was not created, such as assets,
    // is one that pruning has to drop.
    write_file(component_dir_ / "engine" / "core.bin", "engine");
    write_file(component_dir_ / "node_modules.asar", "asar");
  }

  // One member's text as the registry holds it.
  static std::string member(const std::string& role, const std::string& version,
                            const fs::path& path, std::uint64_t size = 10,
                            const std::string& md5 = "m") {
    // ordered_json keeps the keys in the order they are assigned, where the plain json type would
    // sort them. The order here is therefore part of the expected text, as is the compact form
    // that dump() gives without arguments.
    nlohmann::ordered_json value;
    value["role"] = role;
    value["version"] = version;
    value["size"] = size;
    value["md5"] = md5;
    value["path"] = path.string();
    return "\"" + role + "\":" + value.dump();
  }

  std::vector<std::string> roles(const RegistryMembers& members) const {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.role + "@" + m.version);
    return out;
  }

  // root_ has to stay above the two paths: members are initialised in the order they are declared,
  // and both paths are built from root_.path().
  TempDir root_;
  fs::path component_dir_ = root_.path() / "com.example.app";
  fs::path registry_ = root_.path() / "componments.json";
  testing::LogCapture log_;
};

TEST_F(RegistryTest, ReadsItsMembersInFileOrderAndOnlyCompleteOnes) {
  // Three of the five members must be passed over: broken lacks size, md5 and path, renamed has a
  // role that differs from its key, and negative has a size below zero.
  write_file(registry_, "{" + member("engine", "2.0", component_dir_ / "engine") + "," +
                            R"("broken":{"role":"broken","version":"1"},)" +
                            member("node_modules", "1.5", component_dir_ / "node_modules.asar") +
                            R"(,"renamed":{"role":"other","version":"1","size":1,"md5":"",)"
                            R"("path":"/x"},"negative":{"role":"negative","version":"1",)"
                            R"("size":-1,"md5":"","path":"/x"}})");

  auto read = read_registry(registry_);

  // There are two layers to check: the result says whether reading worked, and the optional inside
  // it whether there was a registry at all. A missing file is therefore a success that holds
  // nothing.
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(read.value());
  EXPECT_EQ(roles(*read.value()), (std::vector<std::string>{"engine@2.0", "node_modules@1.5"}));
  EXPECT_EQ(read.value()->front().path, (component_dir_ / "engine").string());

  EXPECT_FALSE(read_registry(root_.path() / "none").value()) << "no registry yet";
  struct Case {
    const char* name;
    std::function<void()> put;
    std::string error;
  };
  // Opening a pipe for reading waits until someone writes, so the pipe case also shows that the
  // kind of file is noticed without such a wait.
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(registry_); },
       registry_.string() + " is not a file"},
      {"a pipe", [&] { ::mkfifo(registry_.c_str(), 0644); }, registry_.string() + " is not a file"},
      {"a list", [&] { write_file(registry_, "[]"); },
       registry_.string() + " holds no JSON object"},
      {"not JSON", [&] { write_file(registry_, "{\"engine\":"); },
       registry_.string() + " holds no JSON object"},
  };
  for (const auto& c : cases) {
    fs::remove_all(registry_);
    c.put();
    EXPECT_EQ(read_registry(registry_).error(), c.error) << c.name;
  }
}

TEST_F(RegistryTest, PruningDropsWhatIsNotInstalledAndLeavesATrueRegistryAlone) {
  const std::string engine = member("engine", "2.0", component_dir_ / "engine");
  const std::string asar = member("node_modules", "1.5", component_dir_ / "node_modules.asar");
  const std::string gone = member("assets", "3.0", component_dir_ / "assets");

  write_file(registry_, "{" + engine + "," + asar + "}");
  // The text would be the same after a rewrite, so it proves nothing. The inode number would
  // change if a new file were renamed over the old one.
  struct stat before {};
  ::stat(registry_.c_str(), &before);
  ASSERT_TRUE(prune_registry(registry_));
  struct stat after {};
  ::stat(registry_.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a true registry is not written again";

  // The member to drop stands in the middle, which shows that its neighbours keep their order and
  // are joined by a single comma.
  write_file(registry_, "{" + engine + "," + gone + "," + asar + "}");
  ASSERT_TRUE(prune_registry(registry_));
  EXPECT_EQ(read_file(registry_), "{" + engine + "," + asar + "}");

  // None of these holds a usable member: one is not JSON, one is a list, and one has a string
  // where a member's object belongs. Each ends as an empty registry and not as an error.
  for (const std::string text : {"garbage", "[1]", "{\"engine\":\"old\"}"}) {
    write_file(registry_, text);
    ASSERT_TRUE(prune_registry(registry_)) << text;
    EXPECT_EQ(read_file(registry_), "{}") << text;
  }

  fs::remove(registry_);
  ASSERT_TRUE(prune_registry(registry_));
  EXPECT_FALSE(fs::exists(registry_)) << "no registry is made where there was none";
}

TEST_F(RegistryTest, RolesAboutToChangeLeaveTheRegistryAndTheOthersStay) {
  write_file(registry_, "{" + member("engine", "2.0", component_dir_ / "engine") + "," +
                            member("node_modules", "1.5", component_dir_ / "node_modules.asar") +
                            "}");
  // The registry has engine at 2.0 and this one is 2.1, so a member is withdrawn by its role
  // whatever its version. The role assets is not registered, which must be no error.
  const LocalComponent engine{"engine", "2.1", 30, "abc", "/cache/engine.7z"};
  const LocalComponent assets{"assets", "1.0", 30, "abc", "/cache/assets.7z"};

  ASSERT_TRUE(withdraw_from_registry(registry_, {&engine, &assets}));

  EXPECT_EQ(read_file(registry_),
            "{" + member("node_modules", "1.5", component_dir_ / "node_modules.asar") + "}");
  // Unlike prune_registry, which leaves a missing registry missing, withdrawing creates an empty
  // one.
  fs::remove(registry_);
  ASSERT_TRUE(withdraw_from_registry(registry_, {&engine}));
  EXPECT_EQ(read_file(registry_), "{}") << "the write is tried even with nothing to withdraw";
}

// What may stand in the registry's place: whatever is not a plain file goes and the registry is
// written, unless the system refuses; never a success without a registry.
TEST_F(RegistryTest, ObstaclesAreRemovedAndARefusalIsAnErrorOfItsKind) {
  const LocalComponent engine{"engine", "2.1", 30, "abc", "/cache/engine.7z"};
  // The path on record is the component's place under component_dir_, not the /cache path that the
  // LocalComponent carries.
  const std::string expected =
      "{" + member("engine", "2.1", component_dir_ / "engine", 30, "abc") + "}";
  TempDir elsewhere;
  struct Case {
    const char* name;
    std::function<bool()> put;  // false: this machine cannot set the case up
    std::optional<FailureKind> kind;
    // Runs after every case, also when the setup failed. It lifts the immutable flag, without
    // which neither the next case nor the temporary folder could clear the path.
    std::function<void()> undo = [] {};
  };
  const Case cases[] = {
      {"a folder with files",
       [&] {
         write_file(registry_ / "a" / "b", "x");
         return true;
       },
       std::nullopt},
      {"a link to a file elsewhere",
       [&] {
         write_file(elsewhere.path() / "target", "keep");
         fs::create_symlink(elsewhere.path() / "target", registry_);
         return true;
       },
       std::nullopt},
      {"a pipe", [&] { return ::mkfifo(registry_.c_str(), 0644) == 0; }, std::nullopt},
      {"a read-only file",
       [&] {
         write_file(registry_, "{}");
         // This counts as a success because a file's own mode does not protect it from being
         // removed or replaced; that depends on the folder it is in.
         fs::permissions(registry_, fs::perms::owner_read);
         return true;
       },
       std::nullopt},
      {"an immutable file",
       [&] {
         write_file(registry_, "{}");
         return make_immutable(registry_, true);
       },
       FailureKind::denied, [&] { make_immutable(registry_, false); }},
      {"a folder that cannot be removed",
       [&] {
         // The immutable file keeps its folder from ever becoming empty, so the folder cannot be
         // removed either.
         write_file(registry_ / "pinned", "x");
         return make_immutable(registry_ / "pinned", true);
       },
       FailureKind::denied, [&] { make_immutable(registry_ / "pinned", false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(registry_);
    if (!c.put()) {
      c.undo();
      std::cout << "skipped " << c.name << ": chattr is not available here\n";
      continue;
    }

    auto written = write_components_json(registry_, component_dir_, {&engine});
    // This has to come before the assertions: a failing ASSERT leaves the test at once and would
    // leave an immutable file behind.
    c.undo();

    if (c.kind) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.kind(), *c.kind) << written.error();
      // In the pinned case the path in the way lies below the registry's, so a message naming
      // either one contains this text.
      EXPECT_NE(written.error().find(registry_.string()), std::string::npos) << written.error();
    } else {
      ASSERT_TRUE(written) << written.error();
      EXPECT_FALSE(fs::is_symlink(registry_));
      EXPECT_EQ(read_file(registry_), expected);
    }
  }
  // The link itself was replaced. Had the registry been written through it, this file would hold
  // JSON now.
  EXPECT_EQ(read_file(elsewhere.path() / "target"), "keep");
}

TEST_F(RegistryTest, AFullDiskIsNoSpace) {
  testing::SmallTmpfs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  // The filler is as large as the whole disk, so no room remains for the registry.
  write_file(disk.path() / "filler", std::string(64 * 1024, 'x'));
  std::vector<LocalComponent> many;
  for (int i = 0; i < 200; ++i) many.push_back({"role" + std::to_string(i), "1.0", 1, "m", ""});
  // The pointers are taken only once many is complete, since a growing vector moves its elements
  // and would leave them dangling.
  std::vector<const LocalComponent*> list;
  for (const auto& c : many) list.push_back(&c);

  auto written = write_components_json(disk.path() / "componments.json", component_dir_, list);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.kind(), FailureKind::no_space) << written.error();
  // A failed write must not leave an empty or half-written registry behind.
  EXPECT_FALSE(fs::exists(disk.path() / "componments.json"));
}

}  // namespace
}  // namespace fetchwell
