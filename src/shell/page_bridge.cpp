#include "shell/page_bridge.h"

#include <memory>
#include <string>

#include "core/log.h"
#include "shell/bridge_message.h"
#include "shell/ui_thread.h"

namespace fetchwell::shell {

namespace {

// One unanswered call. WebKit objects are only touched on the UI thread: a reply settled from a
// worker thread is handed back there first.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  // A call nobody answered stays pending: quit_app's promise must never settle, and WebKit
  // answers `undefined` for a reply object that is released unanswered. So an unanswered reply
  // keeps its references for the rest of the process (one small object per such call).
  ~PendingReply() = default;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // UI thread only.
  void settle(const Result<nlohmann::json>& result) {
    if (reply_ == nullptr) return;
    if (result) {
      const std::string text =
          result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

Reply make_reply(WebKitScriptMessageReply* reply, JSCValue* value) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  return [pending](Result<nlohmann::json> result) {
    run_on_ui([pending, result = std::move(result)] { pending->settle(result); });
  };
}

std::string message_text(JSCValue* value) {
  char* json = jsc_value_to_json(value, 0);
  std::string text = json == nullptr ? "" : json;
  g_free(json);
  return text;
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, const CommandHandler& commands,
                       PageOps& ops)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), commands_(commands), ops_(ops) {
  const std::string signal =
      std::string("script-message-with-reply-received::") + kMessageHandlerName;
  handler_id_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kMessageHandlerName, nullptr);
}

PageBridge::~PageBridge() {
  webkit_user_content_manager_unregister_script_message_handler(content_, kMessageHandlerName);
  g_signal_handler_disconnect(content_, handler_id_);
  g_object_unref(content_);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageBridge*>(data);
  Reply answer = make_reply(reply, value);
  auto message = parse_bridge_message(message_text(value));
  if (!message) {
    answer(fail(message.error()));
  } else if (message->kind == BridgeMessage::Kind::command) {
    self->commands_.dispatch(message->name, message->args, std::move(answer));
  } else {
    answer(self->ops_.run(message->name, message->args));
  }
  return TRUE;
}

}  // namespace fetchwell::shell
