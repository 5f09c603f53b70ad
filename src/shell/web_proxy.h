// The web engine's proxy: the tracking visits of the hidden tracer window take the program's one
// proxy rule (net/proxy_rule.h), like the feed, archive and report requests, instead of the
// engine's own reading of the environment.
#pragma once

#include <webkit2/webkit2.h>

namespace fetchwell::shell {

// Gives every view of `context` the rule of the environment. A variable that is not a proxy
// address is logged and the views go direct; the installation refuses it with its own message.
void use_proxy_rule(WebKitWebContext* context);

}  // namespace fetchwell::shell
