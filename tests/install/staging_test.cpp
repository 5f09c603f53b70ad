/*
 * Exercises how a new version takes the place of a live entry, and how a later run tidies up after
 * one that was killed. A StagingFolder is made beside the live entries, the new version is built
 * in it, and move_into_place swaps it in, handing the old entry to a callback for removal.
 * Whatever a killed run leaves carries a work name, from which remove_leftovers decides whether to
 * put an entry back or delete it. A staging folder created as shared also holds a lock, which
 * tells other clean-ups that it is in use.
 */
#include "install/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/process.h"
#include "support/scoped_descriptor_limit.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;
using testing::work_entries;

// Marks `path` immutable (even root can then neither rename nor remove it); false where the file
// system or the user cannot.
bool make_immutable(const fs::path& path, bool on) {
  auto done = run_process("chattr", {on ? "+i" : "-i", path.string()});
  return done && done->exit_code == 0;
}

// A folder at `path` whose version.txt holds `content`.
void make_version(const fs::path& path, const std::string& content) {
  write_file(path / "version.txt", content);
}

// A failing ASSERT leaves only this helper, not the calling test, which runs on with the failure
// recorded.
void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

// Listing /proc/self/fd opens a descriptor of its own, so the count is one too high. It is so in
// every call, which makes two counts comparable.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class StagingTest : public ::testing::Test {
 protected:
  fs::path live(const std::string& name) const { return dir_.path() / name; }

  // Runs remove_leftovers on the test folder; should it wait on a pipe, the pipes' other ends are
  // opened to let it go, and the test fails.
  void remove_leftovers_without_waiting(const std::vector<fs::path>& fifos,
                                        const std::optional<std::string>& only_for = {}) {
    // The async policy forces a thread of its own. A deferred task would not start until wait(),
    // and wait_for could never report it as ready.
    auto done = std::async(std::launch::async, [&] { remove_leftovers(dir_.path(), only_for); });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
    // On Linux, opening a pipe for both reading and writing does not wait for a partner, and it
    // supplies whichever end the blocked thread is missing.
    for (const auto& fifo : fifos) ::close(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    // The thread works on this call's arguments by reference, so it has to end before the function
    // returns.
    done.wait();
    ADD_FAILURE() << "remove_leftovers waited on a pipe";
  }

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
  // Both ways of swapping go through the same cases, since the outcome must not depend on the
  // method.
  for (const auto method : {SwapMethod::one_step, SwapMethod::two_renames}) {
    for (const auto& c : cases) {
      const std::string what = c.what + (method == SwapMethod::one_step ? " (one step)" : "");
      // The case's index and a letter for the method give each round its own target: the old
      // folder is entry-1a in the first pass and entry-1b in the second.
      const auto target = live("entry-" + std::to_string(&c - cases.data()) +
                               (method == SwapMethod::one_step ? "a" : "b"));
      c.old(target);
      // Created anew in every round and removed at its end, so that the check below finds exactly
      // one work entry.
      auto staging = StagingFolder::create(dir_.path(), FolderSharing::product_only);
      ASSERT_TRUE(staging) << staging.error();
      fs::create_directories(staging->path() / "new");
      write_file(staging->path() / "new" / "new.txt", "new");

      auto moved = move_into_place(staging->path() / "new", target, remove_entry, method);

      ASSERT_TRUE(moved) << what << ": " << moved.error();
      EXPECT_FALSE(fs::is_symlink(target)) << what;
      EXPECT_EQ(read_file(target / "new.txt"), "new") << what;
      EXPECT_FALSE(fs::exists(target / "sub")) << what;
      // Only the staging folder may be left. An old entry still set aside under a swap name would
      // show up here as a second one.
      EXPECT_EQ(work_entries(dir_.path()),
                std::vector<std::string>{staging->path().filename().string()})
          << what;
    }
  }
  // Both passes replaced the link and deleted the old entry without following it into the folder
  // it pointed to.
  EXPECT_EQ(read_file(dir_.path() / "elsewhere" / "keep.txt"), "keep");
}

TEST_F(StagingTest, AnOldEntryThatCannotBeRemovedStaysAsideForTheNextRun) {
  make_version(live("app"), "old");
  // Shared, because the clean-up at the end of this test must find the lock held and leave this
  // folder alone.
  auto staging = StagingFolder::create(dir_.path(), FolderSharing::shared);
  ASSERT_TRUE(staging);
  make_version(staging->path() / "app", "new");

  // The callback refuses to delete the old entry. The new version is live by then, so the move
  // still succeeds and the refusal appears only in the log.
  auto moved = move_into_place(staging->path() / "app", live("app"),
                               [](const fs::path&) -> Result<void> { return fail("refused"); });

  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(live("app") / "version.txt"), "new");
  EXPECT_TRUE(log_.contains("until the next installation: refused"));
  std::string aside;
  // The list also holds the staging folder, so the set-aside entry is picked out by its prefix.
  for (const auto& name : work_entries(dir_.path())) {
    if (name.starts_with(kSwapPrefix)) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  const auto swap = parse_swap_name(aside);
  ASSERT_TRUE(swap) << aside;
  EXPECT_EQ(swap->label, SwapLabel::gone) << "a half-removed entry must never be put back";
  EXPECT_EQ(swap->live, "app");
  EXPECT_EQ(read_file(dir_.path() / aside / "version.txt"), "old");

  // This stands for the next installation: nothing holds the set-aside entry any more, so it goes.
  remove_leftovers(dir_.path());
  EXPECT_FALSE(fs::exists(dir_.path() / aside));
  EXPECT_TRUE(fs::exists(staging->path())) << "a staging folder in use stays";
}

TEST_F(StagingTest, AFailedSwapLeavesTheLiveEntryAsItWas) {
  for (const auto method : {SwapMethod::one_step, SwapMethod::two_renames}) {
    make_version(live("app"), "old");
    // An immutable folder cannot be renamed, so the swap fails at the live entry itself and not at
    // the staged one.
    if (!make_immutable(live("app"), true)) GTEST_SKIP() << "chattr +i is not available here";
    auto staging = StagingFolder::create(dir_.path(), FolderSharing::product_only);
    ASSERT_TRUE(staging);
    make_version(staging->path() / "app", "new");

    auto moved = move_into_place(staging->path() / "app", live("app"), remove_entry, method);
    // Cleared before any assertion, because an early exit would leave a folder that the fixture
    // cannot delete.
    make_immutable(live("app"), false);

    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().find("Operation not permitted"), std::string::npos) << moved.error();
    EXPECT_EQ(moved.kind(), FailureKind::denied);
    EXPECT_EQ(read_file(live("app") / "version.txt"), "old");
    // A set-aside copy of either version would raise the count to two, so a failed swap has to
    // clear up after itself.
    EXPECT_EQ(work_entries(dir_.path()).size(), 1u) << "only the staging folder itself";
  }
}

TEST_F(StagingTest, SwapNamesSayWhatTheyHoldAndWhoseTheyAre) {
  struct Case {
    std::string name;
    std::optional<SwapLabel> label;  // nothing: not a set-aside entry's name
    std::string live;
  };
  // A name is the prefix, a label, the live entry's name and a random-looking ending, joined by
  // dashes. The label stops at its first dash and the ending starts at the last, so
  // gone-engine-x-y-abcdef gives engine-x-y. With new-abcdef nothing is left for the live name,
  // with new--abcdef it is empty, and odd is no known label; all three are refused.
  const std::vector<Case> cases = {
      {".fetchwell-swap-new-Orvella.app-a1B2c3", SwapLabel::incoming, "Orvella.app"},
      {".fetchwell-swap-old-node_modules.asar-ZZZZZZ", SwapLabel::previous, "node_modules.asar"},
      {".fetchwell-swap-gone-engine-x-y-abcdef", SwapLabel::gone, "engine-x-y"},
      {".fetchwell-swap-new-a-abcdef", SwapLabel::incoming, "a"},
      {".fetchwell-swap-new--abcdef", std::nullopt, ""},
      {".fetchwell-swap-new-abcdef", std::nullopt, ""},
      {".fetchwell-swap-def456", std::nullopt, ""},
      {".fetchwell-swap-odd-engine-abcdef", std::nullopt, ""},
      {".fetchwell-staging-new-engine-abcdef", std::nullopt, ""},
      {"engine", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_swap_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.label.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->label, *c.label) << c.name;
    EXPECT_EQ(parsed->live, c.live) << c.name;
  }

  // The names the installer gives are the names it reads back.
  make_version(live("Orvella.app"), "old");
  auto staging = StagingFolder::create(dir_.path(), FolderSharing::product_only);
  ASSERT_TRUE(staging);
  make_version(staging->path() / "Orvella.app", "new");
  fs::path seen;
  // The callback only records the path it is given and deletes nothing, which lets the test read
  // the name actually used.
  ASSERT_TRUE(move_into_place(
      staging->path() / "Orvella.app", live("Orvella.app"),
      [&](const fs::path& old) -> Result<void> {
        seen = old;
        return {};
      },
      SwapMethod::two_renames));
  const auto swap = parse_swap_name(seen.filename().string());
  ASSERT_TRUE(swap) << seen;
  EXPECT_EQ(swap->live, "Orvella.app");
  // The old entry already bears the gone label when its removal begins. A run killed halfway
  // through the deletion therefore cannot lead to a partial entry being restored.
  EXPECT_EQ(swap->label, SwapLabel::gone);
}

// What a run killed between two renames leaves beside a live entry, and what the next run makes
// of it.
TEST_F(StagingTest, AMissingLiveEntryIsPutBackBeforeAnyLeftoverGoes) {
  struct Case {
    std::string what;
    bool live;                       // the live entry is there (with "live")
    std::vector<std::string> aside;  // labels of what is set aside, each holding its label
    std::string expected;            // the live entry's content afterwards; empty: none
  };
  // A live entry that is present wins over everything set aside. If it is missing, the new one is
  // preferred to the old: with both aside, the result holds "new". An entry labelled gone may be
  // half deleted, so it is not put back even when nothing else is left.
  const std::vector<Case> cases = {
      {"killed after the old one was set aside", false, {"new", "old"}, "new"},
      {"only the old one aside", false, {"old"}, "old"},
      {"only the new one aside", false, {"new"}, "new"},
      {"killed before the swap", true, {"new"}, "live"},
      {"killed after the swap", true, {"new", "old"}, "live"},
      {"killed while the old one went", false, {"gone"}, ""},
      {"the new one in, the old one going", true, {"gone"}, "live"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "Orvella.app";
    if (c.live) make_version(target, "live");
    for (const auto& label : c.aside) {
      // Each set-aside folder holds its own label as content, so the text found in the live entry
      // shows which one was put back.
      make_version(dir.path() / (".fetchwell-swap-" + label + "-Orvella.app-abc123"), label);
    }
    // Someone else's entries stay as they are.
    make_version(dir.path() / "Other.app", "other");

    remove_leftovers(dir.path());

    if (c.expected.empty()) {
      EXPECT_FALSE(fs::exists(target)) << c.what;
    } else {
      EXPECT_EQ(read_file(target / "version.txt"), c.expected) << c.what;
    }
    // Whatever was not put back must be deleted, so no work name survives in any of the cases.
    EXPECT_TRUE(work_entries(dir.path()).empty()) << c.what;
    EXPECT_EQ(read_file(dir.path() / "Other.app" / "version.txt"), "other") << c.what;
  }
  EXPECT_TRUE(log_.contains("was missing after an interrupted installation: put back its new"));
}

TEST_F(StagingTest, InASharedFolderOnlyTheNamedEntrysLeftoversAreTouched) {
  make_version(live(".fetchwell-swap-new-Other.app-abc123"), "theirs, on its way in");
  make_version(live(".fetchwell-swap-new-Orvella.app-abc123"), "ours");
  make_version(live(".fetchwell-swap-gone-Orvella.app-def456"), "ours, going");
  // This name has neither a label nor an entry name, so nobody can tell whose it is. A clean-up
  // limited to one entry has to leave it, while an unlimited one removes it.
  write_file(live(".fetchwell-swap-def456"), "nobody's");

  remove_leftovers_without_waiting({}, "Orvella.app");

  // The live entry was missing, so the one labelled new was put back, and the one labelled gone
  // was deleted.
  EXPECT_EQ(read_file(live("Orvella.app") / "version.txt"), "ours");
  EXPECT_EQ(
      work_entries(dir_.path()),
      (std::vector<std::string>{".fetchwell-swap-def456", ".fetchwell-swap-new-Other.app-abc123"}));
}

TEST_F(StagingTest, LeftoversOfKilledRunsGoWithoutBeingOpenedOrFollowed) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "keep.txt", "keep");
  fs::create_directories(live(".fetchwell-staging-abc123") / "Orvella.app");
  write_file(live(".fetchwell-swap-def456"), "old version");
  // Both links carry work names but lead to a folder outside. The clean-up must delete the links
  // alone, which keep.txt proves afterwards.
  fs::create_directory_symlink(elsewhere.path(), live(".fetchwell-staging-link"));
  fs::create_directory_symlink(elsewhere.path(), live(".fetchwell-swap-gone-x-link00"));
  // The pipes lie at the top level under both kinds of work name and also deep inside a staging
  // folder, so neither the scan nor the recursive deletion may open what it finds.
  std::vector<fs::path> fifos = {live(".fetchwell-staging-fifo"),
                                 live(".fetchwell-swap-gone-Orvella.app-fifo00"),
                                 live(".fetchwell-staging-abc123") / "Orvella.app" / "pipe"};
  for (const auto& fifo : fifos) make_fifo(fifo);
  testing::make_socket_name(live(".fetchwell-staging-sock"));
  fs::create_directories(live("Orvella.app"));
  write_file(live(".hidden-of-the-user"), "mine");
  // The optional outlives the block below, so the test decides when the folder goes. The
  // moved-from object dies at the end of that block and must not take the folder with it.
  std::optional<StagingFolder> in_use;
  {
    auto staging = StagingFolder::create(dir_.path(), FolderSharing::shared);
    ASSERT_TRUE(staging);
    in_use.emplace(std::move(staging.value()));
  }

  remove_leftovers_without_waiting(fifos);

  EXPECT_EQ(work_entries(dir_.path()),
            std::vector<std::string>{in_use->path().filename().string()});
  EXPECT_EQ(read_file(elsewhere.path() / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(live("Orvella.app")));
  // A leading dot is not enough to make a work entry; only the installer's own prefixes are.
  EXPECT_EQ(read_file(live(".hidden-of-the-user")), "mine");

  // Copied because the object, and the path it returns, are gone after reset().
  const fs::path path = in_use->path();
  write_file(path / "partial", "x");
  in_use.reset();
  EXPECT_FALSE(fs::exists(path)) << "a staging folder goes with what is left in it";
}

TEST_F(StagingTest, AStagingFolderAssignedAnotherDropsItsOwnAndKeepsTheOthersLock) {
  auto held = StagingFolder::create(dir_.path(), FolderSharing::shared);
  auto other = StagingFolder::create(dir_.path(), FolderSharing::shared);
  ASSERT_TRUE(held && other);
  // Both paths are copied first, since the assignment changes which folder each object stands for.
  const fs::path dropped = held->path();
  const fs::path taken = other->path();
  write_file(taken / "staged.txt", "staged");

  // The assignment has three effects to check: the folder held before is deleted, the other's path
  // is taken over, and its lock comes along without being released in between.
  held.value() = std::move(other.value());
  other = fail("gone");  // the moved-from folder goes, and must take nothing with it

  EXPECT_EQ(held->path(), taken);
  EXPECT_FALSE(fs::exists(dropped)) << "the folder it held goes at once";
  // Another product's clean-up leaves the folder alone while its lock is held.
  remove_leftovers_without_waiting({});
  EXPECT_EQ(read_file(taken / "staged.txt"), "staged");
  EXPECT_EQ(work_entries(dir_.path()), std::vector<std::string>{taken.filename().string()});
}

TEST_F(StagingTest, StagingFoldersOfTheProductsOwnFoldersHoldNoDescriptor) {
  const std::size_t before = open_descriptors();
  // With only 16 descriptors to spare, 200 folders that kept one each would fail long before the
  // loop ends.
  testing::ScopedDescriptorLimit low(before + 16);
  // Keeps all the folders alive at once; otherwise each would be removed, and its descriptor
  // closed, before the next was made.
  std::vector<StagingFolder> waiting;
  for (int i = 0; i < 200; ++i) {
    auto staging = StagingFolder::create(dir_.path(), FolderSharing::product_only);
    ASSERT_TRUE(staging) << i << ": " << staging.error();
    waiting.push_back(std::move(staging.value()));
  }
  EXPECT_EQ(open_descriptors(), before);

  auto shared = StagingFolder::create(dir_.path(), FolderSharing::shared);
  ASSERT_TRUE(shared);
  EXPECT_EQ(open_descriptors(), before + 1) << "a shared folder's staging folder keeps its lock";
}

TEST_F(StagingTest, ALiveEntryTakenAwayLeavesNothingBehind) {
  make_version(live("node_modules"), "old");
  // Neither the entry nor a set-aside remainder may stay, and a second call finds the path empty
  // and still succeeds.
  ASSERT_TRUE(remove_live_entry(live("node_modules")));
  EXPECT_FALSE(fs::exists(live("node_modules")));
  EXPECT_TRUE(work_entries(dir_.path()).empty());
  EXPECT_TRUE(remove_live_entry(live("node_modules"))) << "nothing there is fine";
}

}  // namespace
}  // namespace fetchwell
