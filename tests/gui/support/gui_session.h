// One GUI test's world: a private X server, a temporary HOME (so the log file and every user
// folder are the test's own), no session bus, and helpers to start the real program (or the
// probe build with a test page) in it and to read what it logged.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/app_process.h"
#include "support/test_support.h"
#include "support/xvfb.h"

namespace fetchwell::gui {

using namespace std::chrono_literals;

// Polls `done` every 20 ms until it holds or `limit` has passed; returns its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

class GuiSession {
 public:
  GuiSession();

  Xvfb& x() { return xvfb_; }
  const std::filesystem::path& home() const { return home_.path(); }

  // Starts `program` with `args` on this session's display; `env` adds to or overrides the
  // session's environment.
  std::unique_ptr<AppProcess> start(const std::string& program,
                                    const std::vector<std::string>& args = {},
                                    const EnvChanges& env = {});
  // The probe build showing the test page `page` (e.g. "/basics.html").
  std::unique_ptr<AppProcess> start_probe(const std::string& page, const EnvChanges& env = {});

  std::filesystem::path log_file() const;
  // The message part of every log line ("[date][time][LEVEL][target] message").
  std::vector<std::string> log_messages() const;
  bool logged(const std::string& message) const;
  // The value of the page's "probe: <key> = <value>" report, or "" when absent.
  std::string probe_value(const std::string& key) const;
  // Waits for the page's report `key`; true when it arrived within `limit`.
  bool wait_for_probe(const std::string& key, std::chrono::milliseconds limit = 30s) const;

  // Keeps a picture of the screen in the build folder as gui-<name>.png, once it has stopped
  // changing (within 10 s).
  void keep_screenshot(const std::string& name);

 private:
  testing::TempHome home_;
  Xvfb xvfb_;
  int runs_ = 0;
};

}  // namespace fetchwell::gui
