#include "core/failure_kind.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "core/system_error.h"

namespace fetchwell {
namespace {

constexpr FailureKind kAll[] = {
    FailureKind::usage,      FailureKind::busy,     FailureKind::unreachable,
    FailureKind::host_error, FailureKind::bad_feed, FailureKind::untrusted,
    FailureKind::damaged,    FailureKind::no_space, FailureKind::bad_archive,
    FailureKind::denied,     FailureKind::internal, FailureKind::interrupted,
};

TEST(FailureKind, EveryKindHasItsOwnNameAndANonZeroExitCode) {
  std::set<int> codes;
  std::set<std::string_view> names;
  for (FailureKind kind : kAll) {
    EXPECT_NE(exit_code(kind), kExitInstalled) << to_string(kind);
    codes.insert(exit_code(kind));
    names.insert(to_string(kind));
    EXPECT_EQ(failure_kind_named(to_string(kind)), kind);
  }
  EXPECT_EQ(codes.size(), std::size(kAll));
  EXPECT_EQ(names.size(), std::size(kAll));
  EXPECT_EQ(failure_kind_named("installed"), std::nullopt);
}

TEST(FailureKind, AnInterruptionExitsWithItsSignal) {
  EXPECT_EQ(exit_code(FailureKind::interrupted, SIGINT), 130);
  EXPECT_EQ(exit_code(FailureKind::interrupted, SIGTERM), 143);
  EXPECT_EQ(exit_code(FailureKind::no_space, SIGTERM), 9);
}

TEST(FailureKind, FileErrorsTakeTheirKindFromErrno) {
  struct Case {
    int code;
    FailureKind kind;
  };
  for (const Case& c : {Case{ENOSPC, FailureKind::no_space}, Case{EDQUOT, FailureKind::no_space},
                        Case{EACCES, FailureKind::denied}, Case{EROFS, FailureKind::denied},
                        Case{EIO, FailureKind::internal}}) {
    EXPECT_EQ(file_error("failed to write", "/x", c.code).kind, c.kind) << c.code;
  }
}

}  // namespace
}  // namespace fetchwell
