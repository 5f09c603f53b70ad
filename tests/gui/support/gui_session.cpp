#include "support/gui_session.h"

#include <thread>

#include "core/identity.h"
#include "platform/folders.h"

namespace fetchwell::gui {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

GuiSession::GuiSession() = default;

std::unique_ptr<AppProcess> GuiSession::start(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const EnvChanges& env) {
  EnvChanges all = {
      {"DISPLAY", xvfb_.name()},
      {"WAYLAND_DISPLAY", std::nullopt},
      // An unused bus address: GLib must neither find nor start a session bus (and its
      // accessibility helpers) that would outlive the test.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home() / "no-session-bus").string()},
      {"TRACE_URL", std::nullopt},
      {"FEED_URL", std::nullopt},
      // In sanitizer builds a finding must end the program (and so fail the test), not scroll
      // by in a file nobody reads. GTK's own allocations are not ours to judge.
      {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1"},
      {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
  };
  for (const auto& [name, value] : env) all[name] = value;
  const auto output = home() / ("run-" + std::to_string(++runs_));
  std::filesystem::create_directories(output);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<AppProcess>(argv, all, output);
}

std::unique_ptr<AppProcess> GuiSession::start_probe(const std::string& page,
                                                    const EnvChanges& env) {
  return start(FETCHWELL_PROBE, {page}, env);
}

std::filesystem::path GuiSession::log_file() const {
  return *fetchwell::log_file(current_platform(), kBundleIdentifier, kProductName);
}

std::vector<std::string> GuiSession::log_messages() const {
  std::vector<std::string> messages;
  const std::string text = testing::read_file(log_file());
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const auto message = line.find("] ");
    if (message != std::string::npos) messages.push_back(line.substr(message + 2));
    start = end + 1;
  }
  return messages;
}

bool GuiSession::logged(const std::string& message) const {
  for (const auto& line : log_messages()) {
    if (line == message) return true;
  }
  return false;
}

std::string GuiSession::probe_value(const std::string& key) const {
  const std::string prefix = "probe: " + key + " = ";
  for (const auto& line : log_messages()) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return "";
}

bool GuiSession::wait_for_probe(const std::string& key, std::chrono::milliseconds limit) const {
  const std::string prefix = "probe: " + key + " = ";
  return wait_until(
      [&] {
        for (const auto& line : log_messages()) {
          if (line.starts_with(prefix)) return true;
        }
        return false;
      },
      limit);
}

void GuiSession::keep_screenshot(const std::string& name) {
  const std::string base = std::string(FETCHWELL_BUILD_DIR) + "/gui-" + name;
  // Once the screen has stopped changing (two pictures in a row alike): a page still laying
  // itself out or drawing its pictures is not kept half done.
  std::string previous;
  wait_until(
      [&] {
        if (!xvfb_.screenshot("rgb:" + base + ".rgb")) return true;
        std::string now = testing::read_file(base + ".rgb");
        const bool still = !previous.empty() && now == previous;
        previous = std::move(now);
        return still;
      },
      10s);
  std::filesystem::remove(base + ".rgb");
  xvfb_.screenshot(base + ".png");
}

}  // namespace fetchwell::gui
