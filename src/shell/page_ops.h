// The window-shell operations our page may use besides the program's commands: subscribe to,
// unsubscribe from and emit events; set the window's inner size; show and close the window; ask
// for the app's name and version. Every other operation is refused with an error naming it. Runs on
// the UI thread; the window itself is reached through the functions it is given.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell::shell {

// The close button's request, delivered to the page while it listens to it.
inline constexpr std::string_view kCloseRequestedEvent = "window:close-requested";

struct WindowControl {
  std::function<void(int width, int height)> set_inner_size;  // in the page's pixels
  std::function<void()> close;  // a programmatic close, which the page does not intercept
  std::function<void()> show;   // the window starts hidden until the page has laid itself out
};

// Queues one event for the page (name, JSON payload text); false when it was refused.
using EventEmitter = std::function<bool(std::string_view event, std::string payload)>;

class PageOps {
 public:
  PageOps(WindowControl window, EventEmitter emit);

  // Runs the operation `name` with its arguments; the result settles the page's promise.
  Result<nlohmann::json> run(std::string_view name, const nlohmann::json& args);

  // Whether the page currently listens to `event`.
  bool listening(std::string_view event) const;

  // The page's document was replaced: its subscriptions are gone with it.
  void forget_listeners();

 private:
  WindowControl window_;
  EventEmitter emit_;
  std::set<std::string, std::less<>> listeners_;
};

}  // namespace fetchwell::shell
