// The web engine's proxy: the tracking visits of the hidden tracer window go where the feed,
// archive and report requests go (net/proxy_resolver.h): the command line's or the
// environment's proxies, else the system's settings, which the engine asks itself.
#pragma once

#include <webkit2/webkit2.h>

namespace fetchwell::shell {

// Gives every view of `context` the run's proxies. A proxy variable that is not a proxy address
// is logged and the views go direct; the installation refuses it with its own message.
void use_run_proxies(WebKitWebContext* context);

}  // namespace fetchwell::shell
