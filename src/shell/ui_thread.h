// Handing work to the UI thread, the only thread that may touch GTK and WebKit.
#pragma once

#include <functional>

namespace fetchwell::shell {

// Runs `task` on the UI thread: right away when called there, else soon from the main loop.
void run_on_ui(std::function<void()> task);

}  // namespace fetchwell::shell
