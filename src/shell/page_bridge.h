// The page's door to the native side: the "fetchwell" script message handler on the main view's
// own content manager. Each message is a command for the command handler or one of the page
// operations; its reply settles the page's promise with the result or the error text. Replies
// from worker threads are carried back to the UI thread.
#pragma once

#include <webkit2/webkit2.h>

#include "commands.h"
#include "shell/page_ops.h"

namespace fetchwell::shell {

inline constexpr const char* kMessageHandlerName = "fetchwell";

class PageBridge {
 public:
  // Registers the handler on `content`; `commands` and `ops` must outlive the bridge.
  PageBridge(WebKitUserContentManager* content, const CommandHandler& commands, PageOps& ops);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitUserContentManager* content_;
  const CommandHandler& commands_;
  PageOps& ops_;
  gulong handler_id_ = 0;
};

}  // namespace fetchwell::shell
