// The run's proxy resolver put together: --proxy, the environment and the system's settings.
// It sits above net/ (the resolver) and platform/ (the system's settings), which know nothing of
// each other.
#pragma once

#include "core/command_line.h"
#include "core/result.h"

namespace fetchwell {

// Makes the resolver every request of this run asks; fails on a --proxy that is not a proxy
// address.
Result<void> set_up_proxies(const CommandLine& options);

}  // namespace fetchwell
