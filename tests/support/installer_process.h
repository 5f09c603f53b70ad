// The real installer run window-less as a process of its own, the way a test that kills it
// midway or counts what it fetched across runs needs it: HOME given, in a process group of its own
// so that a kill reaches the 7z it runs too.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace fetchwell::testing {

// Starts one installation of the product from `feed` with `home` as HOME.
pid_t start_installer(const std::filesystem::path& home, const std::string& feed);

// Waits for the installer to end: its exit status, or -1 when a signal ended it.
int wait_installer(pid_t pid);

}  // namespace fetchwell::testing
