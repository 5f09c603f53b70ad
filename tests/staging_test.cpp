/*
 * Checks how a new version is swapped in: it is prepared in a staging folder beside the target,
 * moved over the live entry, and the old entry is then removed. The tests cover what may stand at
 * the target, an old entry that can't be removed, a swap that fails, and the cleanup of leftovers
 * from earlier runs. A StagingFolder owns its folder and removes it when destroyed, so its
 * lifetime decides what the directory listings show.
 */
#include "staging.h"

#include <gtest/gtest.h>

#include "process.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// The names in `folder` that belong to the installer's work (staging and swapped-out entries).
std::vector<std::string> work_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".fetchwell-")) names.push_back(name);
  }
  return names;
}

// Marks `path` immutable (even root can then neither rename nor remove it); false where the file
// system or the user cannot.
bool make_immutable(const fs::path& path, bool on) {
  // Both a program that can't be started and a non-zero exit code count as false, which lets the
  // caller skip its test.
  auto done = run_process("chattr", {on ? "+i" : "-i", path.string()});
  return done && done->exit_code == 0;
}

class StagingTest : public ::testing::Test {
 protected:
  fs::path live(const std::string& name) const { return dir_.path() / name; }

  TempDir dir_;
  LogCapture log_;
};

TEST_F(StagingTest, MovesTheStagedEntryIntoPlaceOverWhateverIsThere) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> old;  // puts the old entry at the path, if any
  };
  const std::vector<Case> cases = {
      {"nothing there", [](const fs::path&) {}},
      {"an old folder",
       [](const fs::path& p) {
         fs::create_directories(p / "sub");
         write_file(p / "sub" / "old.txt", "old");
       }},
      {"a plain file", [](const fs::path& p) { write_file(p, "old file"); }},
      {"a link to a folder elsewhere",
       [this](const fs::path& p) {
         fs::create_directories(dir_.path() / "elsewhere");
         write_file(dir_.path() / "elsewhere" / "keep.txt", "keep");
         fs::create_directory_symlink(dir_.path() / "elsewhere", p);
       }},
  };
  for (const auto& c : cases) {
    // The index of the case gives each its own target, entry-0 to entry-3, so what one leaves
    // behind can't affect the next.
    const auto target = live("entry-" + std::to_string(&c - cases.data()));
    c.old(target);
    auto staging = StagingFolder::create(dir_.path());
    ASSERT_TRUE(staging) << staging.error();
    fs::create_directories(staging->path() / "new");
    write_file(staging->path() / "new" / "new.txt", "new");

    auto moved = move_into_place(staging->path() / "new", target);

    ASSERT_TRUE(moved) << c.what << ": " << moved.error();
    // The link itself must be replaced. Had the move followed it, the new files would have landed
    // in the folder elsewhere, whose content is checked after the loop.
    EXPECT_FALSE(fs::is_symlink(target)) << c.what;
    EXPECT_EQ(read_file(target / "new.txt"), "new") << c.what;
    // The old folder is replaced as a whole, not merged with the new one.
    EXPECT_FALSE(fs::exists(target / "sub")) << c.what;
  }
  EXPECT_EQ(read_file(dir_.path() / "elsewhere" / "keep.txt"), "keep");
  // Each staging folder went at the end of its round, so an entry found here would be an old
  // version left aside.
  EXPECT_TRUE(work_entries(dir_.path()).empty());
}

TEST_F(StagingTest, AnOldEntryThatCannotBeRemovedStaysAsideForTheNextRun) {
  fs::create_directories(live("app"));
  write_file(live("app") / "old.txt", "old");
  auto staging = StagingFolder::create(dir_.path());
  ASSERT_TRUE(staging);
  fs::create_directories(staging->path() / "app");
  write_file(staging->path() / "app" / "new.txt", "new");

  // The third argument stands in for the removal of the old entry and always fails. The move still
  // succeeds, since the new version is already in place by then.
  auto moved = move_into_place(staging->path() / "app", live("app"),
                               [](const fs::path&) -> Result<void> { return fail("refused"); });

  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(live("app") / "new.txt"), "new");
  EXPECT_TRUE(log_.contains("until the next installation: refused"));
  std::string aside;
  // The live staging folder is in this list too, so the swap prefix picks out the old entry.
  for (const auto& name : work_entries(dir_.path())) {
    if (name.starts_with(kSwapPrefix)) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(read_file(dir_.path() / aside / "old.txt"), "old");

  remove_leftovers(dir_.path());
  EXPECT_FALSE(fs::exists(dir_.path() / aside));
  EXPECT_TRUE(fs::exists(staging->path())) << "a staging folder in use stays";
}

TEST_F(StagingTest, AFailedSwapLeavesTheLiveEntryAsItWas) {
  fs::create_directories(live("app"));
  write_file(live("app") / "old.txt", "old");
  if (!make_immutable(live("app"), true)) GTEST_SKIP() << "chattr +i is not available here";
  auto staging = StagingFolder::create(dir_.path());
  ASSERT_TRUE(staging);
  fs::create_directories(staging->path() / "app");

  auto moved = move_into_place(staging->path() / "app", live("app"));
  // Cleared before the assertions, because a failing ASSERT returns at once and would leave an
  // entry that the temporary folder can't delete.
  make_immutable(live("app"), false);

  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("Operation not permitted"), std::string::npos) << moved.error();
  EXPECT_EQ(read_file(live("app") / "old.txt"), "old");
  EXPECT_EQ(work_entries(dir_.path()).size(), 1u) << "only the staging folder itself";
}

TEST_F(StagingTest, LeftoversOfKilledRunsGoAndNothingElse) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "keep.txt", "keep");
  // These entries bear the installer's prefixes but no StagingFolder holds them, as after a killed
  // run. They cover a folder, a plain file and a link, and the link must go without its target
  // being touched.
  fs::create_directories(live(".fetchwell-staging-abc123") / "Orvella.app");
  write_file(live(".fetchwell-swap-def456"), "old version");
  fs::create_directory_symlink(elsewhere.path(), live(".fetchwell-staging-link"));
  fs::create_directories(live("Orvella.app"));
  write_file(live(".hidden-of-the-user"), "mine");
  std::optional<StagingFolder> in_use;
  {
    auto staging = StagingFolder::create(dir_.path());
    ASSERT_TRUE(staging);
    // The moved-from object is destroyed at the end of this block and must not take the folder
    // along, as in_use owns it now.
    in_use.emplace(std::move(staging.value()));
  }

  remove_leftovers(dir_.path());

  EXPECT_EQ(work_entries(dir_.path()),
            std::vector<std::string>{in_use->path().filename().string()});
  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(live("Orvella.app")));
  EXPECT_EQ(read_file(live(".hidden-of-the-user")), "mine");

  const fs::path path = in_use->path();
  write_file(path / "partial", "x");
  in_use.reset();
  EXPECT_FALSE(fs::exists(path)) << "a staging folder goes with what is left in it";
}

}  // namespace
}  // namespace fetchwell
