// What the page sends through its script message handler: {id, kind, name, args}. A "command"
// is one of the program's own commands; an "op" is one of the few window-shell operations the
// page may use (events, window size, close, the app's name and version).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fetchwell::shell {

struct BridgeMessage {
  enum class Kind { command, op };
  Kind kind = Kind::command;
  std::string name;
  nlohmann::json args = nlohmann::json::object();  // as sent; an absent `args` is {}
};

// Reads a message from its JSON text; anything without a known kind or a text name is refused.
Result<BridgeMessage> parse_bridge_message(std::string_view json_text);

}  // namespace fetchwell::shell
