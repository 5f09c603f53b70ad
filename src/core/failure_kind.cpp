/*
 * Maps each failure kind to its script name and exit status, and holds the worded table shown to
 * users. The lookups by kind go through row_of(), the lookup by name scans the same rows, and
 * exit_code() alone looks past the table, for a known signal. Both tables are compile-time
 * constants, so the views and spans handed out stay valid for the whole run.
 */
#include "core/failure_kind.h"

#include <csignal>
#include <iterator>

namespace fetchwell {

namespace {

// Ties a kind to its name and status, so a new kind needs one row here, plus a row in kExitCodes
// for the help.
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
    {FailureKind::sign_in, "sign_in", 13},
    {FailureKind::proxy_login, "proxy_login", 14},
    {FailureKind::interrupted, "interrupted", 128 + SIGINT},
};

// What each exit status means to whoever runs the installer, in the words `--help` and the
// README use. Codes and names match kKinds (a test holds them together).
constexpr ExitCodeRow kExitCodes[] = {
    {"0", "installed", "the application is in place"},
    {"2", "usage",
     "unknown option or bad value, or a window where there is no display (use --silent)"},
    {"3", "busy", "another installation of the product is running"},
    {"4", "unreachable",
     "the release host or mirror cannot be reached (connection, name resolution, TLS, time-out, "
     "past the network time-out)"},
    {"5", "host_error", "the host answered an error status for the feed or an archive"},
    {"6", "bad_feed", "the feed cannot be read as a release"},
    {"7", "untrusted", "the feed's signature is missing or does not match the built-in key"},
    {"8", "damaged", "an archive still fails its digest after every attempt"},
    {"9", "no_space", "not enough free space, or the disk filled up"},
    {"10", "bad_archive",
     "an archive cannot be unpacked, holds no bundle, or holds a link out of its entry"},
    {"11", "denied",
     "a folder cannot be written, or administrator rights are needed and not available "
     "(--silent never asks)"},
    {"12", "internal", "anything else (a fault of the installer's; the log has it in full)"},
    {"13", "sign_in",
     "the network answered with a sign-in page (a hotel's or an airport's Wi-Fi): sign in with a "
     "browser, then run again"},
    {"14", "proxy_login",
     "the proxy refused the login, or asks for one and has none (a user:password in its "
     "address or the system's settings, or a Kerberos ticket)"},
    {"130 / 143", "interrupted",
     "SIGINT / SIGTERM: stopped at once, the installed version left as it was, downloaded bytes "
     "kept for the next run"},
};

// A kind without a row is treated as internal. The recursion ends because internal has a row
// itself; removing that row would make it endless.
const KindRow& row_of(FailureKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  return row_of(FailureKind::internal);
}

}  // namespace

std::string_view to_string(FailureKind kind) { return row_of(kind).name; }

// The inverse of to_string: an exact, case-sensitive match. "installed" is not found, since
// success is no failure kind.
std::optional<FailureKind> failure_kind_named(std::string_view name) {
  for (const KindRow& row : kKinds) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

// The signal counts only for an interruption: 15 gives 128 + 15 = 143. With no signal known, the
// table's 128 + SIGINT, 130, applies, and for other kinds the argument is ignored.
int exit_code(FailureKind kind, int signal) {
  if (kind == FailureKind::interrupted && signal > 0) return 128 + signal;
  return row_of(kind).exit_code;
}

std::span<const ExitCodeRow> exit_code_table() { return kExitCodes; }

}  // namespace fetchwell
