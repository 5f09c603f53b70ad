/*
 * Writes shell scripts that pose as other programs and reads back how they were called. A script
 * appends one record to the name's .calls file, copies the prepared .out and .err files to its
 * outputs and exits with the chosen code. calls() parses the records, and wait_for_call() polls it
 * because the scripts run in other processes. Records are kept by name, in a folder apart from the
 * one on PATH.
 */
#include "support/stand_ins.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fetchwell::testing {

namespace {

// Separates one call's record from the next; arguments end with a NUL each.
constexpr char kCallEnd = '\x1e';

// The old PATH stays behind the new folder, so the scripts still find cat.
std::string path_with(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  return dir.string() + ":" + (old ? old : "/usr/bin:/bin");
}

}  // namespace

// dir_ is declared before path_, so the folder exists when PATH names it, and PATH is restored
// before the folder goes.
StandIns::StandIns() : path_("PATH", path_with(dir_.path())) {}

void StandIns::add(const std::string& name, const StandInBehaviour& behaviour) {
  add_at(dir_.path() / name, name, behaviour);
}

void StandIns::add_at(const std::filesystem::path& path, const std::string& name,
                      const StandInBehaviour& behaviour) {
  const auto base = records_.path() / name;
  // Passing the output through files spares it from shell quoting.
  write_file(base.string() + ".out", behaviour.out);
  write_file(base.string() + ".err", behaviour.err);
  // Octal 036 is kCallEnd. A call with arguments a and "b c" is stored as a, NUL, b c, NUL, 0x1e;
  // a call without arguments is the 0x1e alone.
  const std::string script =
      "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\0' \"$a\"; done; "
      "printf '\\036'; } >> '" +
      base.string() + ".calls'\ncat '" + base.string() + ".out'\ncat '" + base.string() +
      ".err' >&2\nexit " + std::to_string(behaviour.exit_code) + "\n";
  write_file(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::vector<std::vector<std::string>> StandIns::calls(const std::string& name) const {
  const std::string text = read_file(records_.path() / (name + ".calls"));
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> current;
  std::string arg;
  for (char c : text) {
    if (c == '\0') {
      // Pushed even when empty, so an empty argument keeps its place.
      current.push_back(arg);
      arg.clear();
    } else if (c == kCallEnd) {
      // Only a finished record counts as a call; text after the last end mark is dropped, so
      // polling does not see half a call.
      calls.push_back(current);
      current.clear();
    } else {
      arg += c;
    }
  }
  return calls;
}

bool wait_for_call(const StandIns& stand_ins, const std::string& name, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!stand_ins.calls(name).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace fetchwell::testing
