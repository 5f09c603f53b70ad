/*
 * Looks a call up by name in a fixed table, turns its JSON arguments into a list of strings in the
 * table's order and runs the matching body with them. An unknown name or a bad argument is
 * answered with an error text before any body starts. Short bodies reply on the calling thread,
 * while the install and the quit hand a job to the spawner. The functions at the end build the
 * texts for the page and the tracer window.
 */
#include "commands.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/utf8.h"
#include "install/appdata.h"

namespace fetchwell {

namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

void command_log(const CommandContext&, Args args, const Reply& reply) {
  log::get(log::kMain)->info("{}", args[0]);
  reply(Json(nullptr));
}

// The answer is JSON text wrapped in a JSON string, so the receiver has to parse it once more.
void command_init(const CommandContext&, Args, const Reply& reply) { reply(Json(init_answer())); }

void command_install(const CommandContext& context, Args args, const Reply& reply) {
  InstallArgs install_args{std::move(args[0]), std::move(args[1]), std::move(args[2]),
                           std::move(args[3]), std::move(args[4]), std::move(args[5])};
  // The job captures copies, so it doesn't depend on the caller's references once this function
  // has returned. The reply comes only after the runner returns, and also when no runner is set.
  context.spawn([install = context.install, app = context.app, install_args, reply] {
    if (install) install(install_args, app);
    reply(Json(nullptr));
  });
}

// Never replies: the process ends.
void command_quit_app(const CommandContext& context, Args, const Reply&) {
  context.spawn([app = context.app] {
    log::get(log::kMain)->info("quit app");
    if (app.close_main) app.close_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuitDelayMs));
    if (app.exit_process) app.exit_process(0);
  });
}

void command_post_state_to_tracer(const CommandContext& context, Args args, const Reply& reply) {
  log::get(log::kMain)->info("postStateToTracker {}", log::escaped(args[0]));
  if (context.app.eval_in_tracer) context.app.eval_in_tracer(tracer_navigation_script(args[0]));
  reply(Json(nullptr));
}

void command_write_extra_app_info(const CommandContext&, Args args, const Reply& reply) {
  write_extra_app_info(current_platform(), args[0], args[1]);
  reply(Json(nullptr));
}

// One command: its name, its text arguments in the order its body takes them, and its body.
struct Command {
  std::string_view name;
  // Bodies read their arguments by position, so a change of order here must be matched in the
  // body.
  std::vector<std::string_view> args;
  void (*run)(const CommandContext&, Args, const Reply&);
};

// The count must equal the number of rows: a spare row would have an empty name and a null `run`.
const std::array<Command, 6> kCommands = {{
    {"log", {"message"}, command_log},
    {"init", {}, command_init},
    {"install", {"name", "appId", "feedUrl", "business", "product", "brand"}, command_install},
    {"quit_app", {}, command_quit_app},
    {"post_state_to_tracer", {"url"}, command_post_state_to_tracer},
    {"write_extra_app_info", {"name", "info"}, command_write_extra_app_info},
}};

const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Every argument is text: a missing one or one of another JSON type rejects the call.
Result<Args> take_args(const Command& signature, const Json& args) {
  // Arguments that are not a JSON object count as having no keys, which suits a command without
  // parameters; extra keys are ignored. For `write_extra_app_info`, {"name":"a","info":5} passes
  // the first check and fails the second with "invalid type: number".
  Args values;
  for (auto arg : signature.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto found = args.find(arg);
      if (found != args.end()) value = &*found;
    }
    if (value == nullptr) {
      return fail("invalid args `" + std::string(arg) + "` for command `" +
                  std::string(signature.name) + "`: command " + std::string(signature.name) +
                  " missing required key " + std::string(arg));
    }
    if (!value->is_string()) {
      return fail("invalid args `" + std::string(arg) + "` for command `" +
                  std::string(signature.name) + "`: invalid type: " + value->type_name() +
                  ", expected a string");
    }
    values.push_back(value->get<std::string>());
  }
  // There is now one value per declared name, which lets the bodies index without checking the
  // size.
  return values;
}

void append_hex_escape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
  out += buffer;
}

}  // namespace

CommandHandler::CommandHandler(AppHandle app, Spawner spawn, InstallRunner install)
    : context_{std::move(app), std::move(spawn), std::move(install)} {}

void CommandHandler::dispatch(std::string_view name, const Json& args, Reply reply) const {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(fail("command " + std::string(name) + " not found"));
    return;
  }
  auto taken = take_args(*command, args);
  if (!taken) {
    reply(fail(taken.error()));
    return;
  }
  command->run(context_, std::move(taken).value(), reply);
}

std::string init_answer() {
  const char* raw = std::getenv("TRACE_URL");
  std::string value = raw == nullptr ? "" : raw;
  // `dump` throws on text that is not valid UTF-8, so such a value is emptied first.
  if (!is_valid_utf8(value)) value.clear();
  log::get(log::kMain)->info("start init installer app, {}", value);
  Json answer = {{"env", {{"traceURL", value}}}};
  return answer.dump();
}

std::string tracer_navigation_script(std::string_view url) {
  std::string literal;
  for (char ch : url) {
    // Where `char` is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test;
    // unsigned, they are copied unchanged and UTF-8 survives.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '\'':
        literal += "\\'";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          append_hex_escape(literal, c);
        } else {
          literal += ch;
        }
    }
  }
  // U+2028 and U+2029 end a line in older script engines; keep them out of the literal.
  for (auto [raw, escaped] : {std::pair{"\xE2\x80\xA8", "\\u2028"}, {"\xE2\x80\xA9", "\\u2029"}}) {
    // This runs after the loop above, which would otherwise double the new backslash. Three bytes
    // become six characters, and the search resumes behind them.
    for (auto pos = literal.find(raw); pos != std::string::npos; pos = literal.find(raw, pos)) {
      literal.replace(pos, 3, escaped);
      pos += 6;
    }
  }
  return "window.location.replace('" + literal + "')";
}

}  // namespace fetchwell
