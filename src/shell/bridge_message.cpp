#include "shell/bridge_message.h"

namespace fetchwell::shell {

Result<BridgeMessage> parse_bridge_message(std::string_view json_text) {
  auto json = nlohmann::json::parse(json_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("malformed bridge message");
  const auto kind = json.find("kind");
  const auto name = json.find("name");
  if (kind == json.end() || !kind->is_string() || name == json.end() || !name->is_string()) {
    return fail("malformed bridge message");
  }
  BridgeMessage message;
  if (*kind == "command") {
    message.kind = BridgeMessage::Kind::command;
  } else if (*kind == "op") {
    message.kind = BridgeMessage::Kind::op;
  } else {
    return fail("malformed bridge message");
  }
  message.name = name->get<std::string>();
  if (auto args = json.find("args"); args != json.end()) message.args = std::move(*args);
  return message;
}

}  // namespace fetchwell::shell
