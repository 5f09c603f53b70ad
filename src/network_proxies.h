// The run's proxy resolver put together: --proxy, the environment and the system's settings.
// It sits above net/ (the resolver) and platform/ (the system's settings), which know nothing of
// each other.
#pragma once

#include <optional>
#include <string>

#include "core/command_line.h"
#include "core/result.h"

namespace fetchwell {

// What is wrong with the value of --proxy, in one line, when it is neither "direct" nor a proxy
// address; checked with the rest of the command line.
std::optional<std::string> proxy_option_error(const CommandLine& options);

// Makes the resolver every request of this run asks; fails on a --proxy that is not a proxy
// address.
Result<void> set_up_proxies(const CommandLine& options);

}  // namespace fetchwell
