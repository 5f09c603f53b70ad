/*
 * Runs a private Xvfb server, learns its display number through a pipe and keeps one Xlib
 * connection to it for listing windows, reading their size hints and asking them to close. The
 * constructor returns only when the server accepts connections, so the other methods can use the
 * display at once. Screenshots go through an external command that connects to the same display by
 * name.
 */
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/app_process.h"

extern char** environ;

namespace fetchwell::gui {

namespace {

// Reads the display number Xvfb writes once it accepts connections.
std::string read_display_number(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos) {
    // Recomputed each round, so partial reads or interrupted polls cannot stretch the total wait
    // past 20 seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("Xvfb did not start in 20 s");
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[32];
    const auto got = read(fd, buffer, sizeof buffer);
    // A read of zero means every write end is closed, so the server has gone. This works only
    // because the constructor closes its own write end first.
    if (got <= 0) throw std::runtime_error("Xvfb exited before it was ready");
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

std::string window_title(Display* display, Window window) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so at most 4096 bytes of title are read. A missing property
  // also gives Success but null data, hence the second check before falling back to the older
  // WM_NAME.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Takes the place of Xlib's default handler, which would end the test process on an error. The
// failed request still shows in the return value of the call that made it.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Xvfb::Xvfb() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, so the server gets its write end as descriptor 3, the number
  // passed to `-displayfd`.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                        "1280x800x24", "-nolisten",  "tcp", "-noreset", nullptr};
  const int spawned =
      posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb (is the xvfb package installed?)");
  }
  try {
    name_ = ":" + read_display_number(fds[0]);
  } catch (...) {
    close(fds[0]);
    // The destructor does not run when the constructor throws, so the server is ended and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  close(fds[0]);
  XSetErrorHandler(ignore_x_errors);  // windows may vanish between a query and the next
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot connect to Xvfb on " + name_);
}

Xvfb::~Xvfb() {
  // The connection closes before the server ends, since Xlib treats a lost server as a fatal
  // error.
  if (display_ != nullptr) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::vector<WindowInfo> Xvfb::top_level_windows() {
  std::vector<WindowInfo> windows;
  // Waits until the server has handled all earlier requests, so the list reflects them; False
  // keeps queued events.
  XSync(display_, False);
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                  &count)) {
    return windows;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // A window destroyed since the query is skipped.
    if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
    // InputOnly windows never show anything on screen.
    if (attributes.c_class == InputOnly) continue;
    windows.push_back({children[i], window_title(display_, children[i]),
                       attributes.map_state == IsViewable, attributes.override_redirect != 0,
                       attributes.x, attributes.y, attributes.width, attributes.height});
  }
  if (children != nullptr) XFree(children);
  return windows;
}

// Needs an exact title match. Windows come in stacking order from the bottom, so among equal
// titles the lowest one wins.
std::optional<WindowInfo> Xvfb::find_window(const std::string& title) {
  for (auto& window : top_level_windows()) {
    if (window.title == title) return window;
  }
  return std::nullopt;
}

SizeHints Xvfb::size_hints(Window window) {
  SizeHints hints;
  XSizeHints raw{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &raw, &supplied)) return hints;
  // The sizes below are copied whatever the flags say, so they count only when the matching `has_`
  // field is true.
  hints.has_min = (raw.flags & PMinSize) != 0;
  hints.has_max = (raw.flags & PMaxSize) != 0;
  hints.min_width = raw.min_width;
  hints.min_height = raw.min_height;
  hints.max_width = raw.max_width;
  hints.max_height = raw.max_height;
  return hints;
}

// Sends the message a window manager sends for its close button. The program decides what to do
// with it, so the window may still exist on return.
void Xvfb::request_close(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// The format follows the path, by its extension or a prefix such as "rgb:". A tool that cannot be
// started gives -1 and so false.
bool Xvfb::screenshot(const std::string& path) {
  return run_command({"import", "-display", name_, "-window", "root", path}) == 0;
}

}  // namespace fetchwell::gui
