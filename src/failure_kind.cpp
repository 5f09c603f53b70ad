/*
 * Maps each failure kind to its name and exit status through one table, so the lookups in both
 * directions agree. Kinds are found by a linear search, and the table is constant, so calls share
 * no changing state.
 */
#include "failure_kind.h"

#include <csignal>
#include <iterator>

namespace fetchwell {

namespace {

struct KindRow {
  FailureKind kind;
  std::string_view name;
  int exit_code;
};

// The one table of failure kinds and their exit statuses.
constexpr KindRow kKinds[] = {
    {FailureKind::usage, "usage", 2},
    {FailureKind::busy, "busy", 3},
    {FailureKind::unreachable, "unreachable", 4},
    {FailureKind::host_error, "host_error", 5},
    {FailureKind::bad_feed, "bad_feed", 6},
    {FailureKind::untrusted, "untrusted", 7},
    {FailureKind::damaged, "damaged", 8},
    {FailureKind::no_space, "no_space", 9},
    {FailureKind::bad_archive, "bad_archive", 10},
    {FailureKind::denied, "denied", 11},
    {FailureKind::internal, "internal", 12},
    {FailureKind::interrupted, "interrupted", 128 + SIGINT},
};

const KindRow& row_of(FailureKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  // With 12 rows this is index 10. The fallback depends on "internal" staying second to last, so
  // new rows belong above it.
  return kKinds[std::size(kKinds) - 2];  // internal
}

}  // namespace

std::string_view to_string(FailureKind kind) { return row_of(kind).name; }

std::optional<FailureKind> failure_kind_named(std::string_view name) {
  for (const KindRow& row : kKinds) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

int exit_code(FailureKind kind, int signal) {
  // Signal 15 gives 143; with the default 0, the table's SIGINT status is used. Other kinds ignore
  // the signal.
  if (kind == FailureKind::interrupted && signal > 0) return 128 + signal;
  return row_of(kind).exit_code;
}

}  // namespace fetchwell
