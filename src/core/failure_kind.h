// What kind of failure ended an installation: set where the failure is found, carried beside the
// error text, and read by the exit code of an unattended run, the page's message and the log.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace fetchwell {

enum class FailureKind {
  usage,        // an unknown option or a bad value, or a window without a display
  busy,         // another installation of the product is running
  unreachable,  // the release host or mirror cannot be reached (also past the outage limit)
  host_error,   // the host answered an error status for the feed or an archive
  bad_feed,     // the feed cannot be read as a release
  untrusted,    // the feed's signature is missing or wrong, or it offers an older version
  damaged,      // an archive still fails its digest after every attempt
  no_space,     // not enough free space, or the disk filled up
  bad_archive,  // an archive cannot be unpacked, holds no bundle, or a link out of its entry
  denied,       // a folder cannot be written, or administrator rights are needed and not given
  internal,     // anything else: a fault of ours
  sign_in,      // the network answered with a sign-in page where the feed or an archive was due
  proxy_login,  // the proxy refused the login, or asks for one and none is set
  interrupted,  // SIGINT or SIGTERM stopped the installation
};

// The kind's name as scripts and the page read it ("no_space").
std::string_view to_string(FailureKind kind);
// The kind named `name`, if any.
std::optional<FailureKind> failure_kind_named(std::string_view name);

// The exit status of an installation that ended with `kind`; an interrupted one exits 128 plus
// the number of the signal that stopped it (130 for SIGINT, 143 for SIGTERM).
int exit_code(FailureKind kind, int signal = 0);

// The exit status of an installation that succeeded.
inline constexpr int kExitInstalled = 0;

// One row of the exit-code table that `--help` and the README show.
struct ExitCodeRow {
  std::string_view code;  // "130 / 143" for an interruption
  std::string_view kind;  // "installed" for success
  std::string_view when;
};

// Every exit status of an installation, success first, in the order of their codes.
std::span<const ExitCodeRow> exit_code_table();

}  // namespace fetchwell
