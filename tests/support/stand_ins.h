// Stand-in executables for the system programs the installer starts (osascript, pkexec, open,
// xdg-open, an application's AppRun): each records the arguments of every call and then prints
// and exits as the test asks. The folder goes first on PATH for the object's lifetime.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fetchwell::testing {

struct StandInBehaviour {
  int exit_code = 0;
  std::string out;  // written to standard output
  std::string err;  // written to standard error
};

class StandIns {
 public:
  StandIns();

  // Puts an executable `name` into the folder on PATH.
  void add(const std::string& name, const StandInBehaviour& behaviour = {});
  // Puts a recording executable at `path` (outside PATH), recorded under `name`.
  void add_at(const std::filesystem::path& path, const std::string& name,
              const StandInBehaviour& behaviour = {});

  // The arguments of every call of `name` so far, in the order of the calls.
  std::vector<std::vector<std::string>> calls(const std::string& name) const;

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  TempDir records_;
  ScopedEnv path_;
};

// Waits up to `seconds` for `name` to have been called at least once.
bool wait_for_call(const StandIns& stand_ins, const std::string& name, int seconds);

}  // namespace fetchwell::testing
