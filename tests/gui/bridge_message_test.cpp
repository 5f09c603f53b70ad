// The bridge's message format: what the page sends for a command or an operation, and what is
// not a message at all.
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace fetchwell::shell {
namespace {

using Json = nlohmann::json;

TEST(ShellBridgeMessage, ReadsCommandsAndOps) {
  auto command = parse_bridge_message(
      R"({"id":7,"kind":"command","name":"log","args":{"message":"frontend init"}})");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->kind, BridgeMessage::Kind::command);
  EXPECT_EQ(command->name, "log");
  EXPECT_EQ(command->args, Json({{"message", "frontend init"}}));

  auto op = parse_bridge_message(R"({"id":8,"kind":"op","name":"app.getName"})");
  ASSERT_TRUE(op) << op.error();
  EXPECT_EQ(op->kind, BridgeMessage::Kind::op);
  EXPECT_EQ(op->args, Json::object()) << "absent args read as {}";

  for (const char* bad : {"", "null", "[]", R"({"kind":"command"})", R"({"name":"log"})",
                          R"({"kind":"event","name":"log"})", R"({"kind":"op","name":5})",
                          R"({"kind":"command","name":"log")"}) {
    auto result = parse_bridge_message(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "malformed bridge message");
  }
}

}  // namespace
}  // namespace fetchwell::shell
