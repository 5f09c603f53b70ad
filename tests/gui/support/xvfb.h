// A private X server for one GUI test: Xvfb on a display number it picks itself (so parallel
// runs never collide), plus the few Xlib queries and requests the tests need — find a top-level
// window by title, read its size and hints, send it a close request as a window manager would.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace fetchwell::gui {

struct WindowInfo {
  Window id = 0;
  std::string title;
  bool mapped = false;
  bool override_redirect = false;  // popups and the web engine's off-screen helpers
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct SizeHints {
  bool has_min = false;
  bool has_max = false;
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

class Xvfb {
 public:
  // Starts the server and connects to it; throws when it cannot.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for the DISPLAY of programs started in it.
  const std::string& name() const { return name_; }

  // Every top-level window (child of the root), mapped or not.
  std::vector<WindowInfo> top_level_windows();
  // The top-level window with exactly this title, if one exists.
  std::optional<WindowInfo> find_window(const std::string& title);
  SizeHints size_hints(Window window);
  // What a window manager sends when the user presses the close button: WM_DELETE_WINDOW.
  void request_close(Window window);
  // Saves the whole screen as a PNG (ImageMagick's import); false when that failed.
  bool screenshot(const std::string& path);

 private:
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace fetchwell::gui
