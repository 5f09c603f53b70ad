/*
 * Checks that one data folder admits a single installation at a time, both between processes and
 * within one. A forked child tries the lock while the parent holds it and again after the holder's
 * scope has ended. The second test puts links, a folder and a pipe where the lock file belongs and
 * expects a regular file in their place, with the link targets untouched.
 */
#include "install/install_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// Whether another process can take the lock of `data` right now.
bool another_process_can_lock(const fs::path& data) {
  const pid_t child = ::fork();
  // _exit does not return and runs no destructors, so the child neither deletes the parent's
  // temporary folders nor releases a lock early; its lock ends with the process.
  if (child == 0) ::_exit(InstallLock::take(data, "Orvella") ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that was killed by a signal counts as one that could not take the lock.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstallLock, OneInstallationAtATime) {
  TempDir data;
  {
    auto first = InstallLock::take(data.path(), "Orvella");
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(another_process_can_lock(data.path()));
    // A POSIX record lock belongs to the process and would let this second call through.
    auto second = InstallLock::take(data.path(), "Orvella");
    ASSERT_FALSE(second) << "the lock holds within the process too";
    EXPECT_EQ(second.error(), "another installation of Orvella is running");
    EXPECT_EQ(second.kind(), FailureKind::busy);
  }
  EXPECT_TRUE(another_process_can_lock(data.path())) << "the lock goes with its holder";
}

TEST(InstallLock, WhateverIsNotAFileAtItsPlaceIsReplacedByTheLockFile) {
  TempDir elsewhere;
  write_file(elsewhere.path() / "target", "keep");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> put;
  };
  const Case cases[] = {
      {"a link to a file elsewhere",
       [&](const fs::path& p) { fs::create_symlink(elsewhere.path() / "target", p); }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/x", p); }},
      {"a link to a folder", [&](const fs::path& p) { fs::create_symlink(elsewhere.path(), p); }},
      {"a folder with files", [](const fs::path& p) { write_file(p / "a" / "b", "x"); }},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    const auto lock_path = data.path() / kInstallLockFile;
    c.put(lock_path);
    testing::LogCapture log;

    {
      auto lock = InstallLock::take(data.path(), "Orvella");

      ASSERT_TRUE(lock) << lock.error();
      struct stat status {};
      // lstat looks at the entry itself; stat would follow a link to a regular file and pass.
      ASSERT_EQ(::lstat(lock_path.c_str(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_FALSE(another_process_can_lock(data.path()));
      EXPECT_TRUE(log.contains("which stands in the place of the installation lock"));
    }
    EXPECT_TRUE(another_process_can_lock(data.path())) << "healed for good";
  }
  EXPECT_EQ(read_file(elsewhere.path() / "target"), "keep");
  EXPECT_TRUE(fs::is_directory(elsewhere.path()));
}

}  // namespace
}  // namespace fetchwell
