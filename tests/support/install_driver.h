// The real program's unattended installation (fetchwell --silent) run as its own process, the
// way an administrator's tools run it: with a HOME of its own and in a process group of its own,
// so that a test can kill it together with the 7z it runs. On request it runs under a lower
// descriptor limit, on a file system without a one-step swap, or kills itself just before a
// chosen rename (the preloaded tests/preload/rename_faults). It installs the product "Orvella"
// (com.orvella.tarnix.converter) from the feed it is given.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace fetchwell::testing {

struct DriverOptions {
  std::optional<rlim_t> descriptor_limit;  // soft and hard limit of open descriptors
  bool no_one_step_swap = false;           // renameat2(RENAME_EXCHANGE) fails as on exFAT
  // SIGKILL just before the N-th rename from or into the applications, data or component folder
  // (the cache's renames do not count).
  std::optional<int> kill_at_rename;
};

// Where the driver installs, in `home`.
struct DriverPlaces {
  std::filesystem::path applications;
  std::filesystem::path bundle;
  std::filesystem::path data;
  std::filesystem::path components;
  std::filesystem::path registry;
};
DriverPlaces driver_places(const std::filesystem::path& home);

// Starts the driver on `feed` with `home` as HOME.
pid_t start_driver(const std::filesystem::path& home, const std::string& feed,
                   const DriverOptions& options = {});

// Waits for the driver's end: its exit code, or minus the number of the signal that ended it.
int wait_driver(pid_t pid);

// Runs the driver to its end: its exit code, or minus the number of the signal that ended it.
int run_driver(const std::filesystem::path& home, const std::string& feed,
               const DriverOptions& options = {});

}  // namespace fetchwell::testing
