#include "commands.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "appdata.h"
#include "log.h"
#include "utf8.h"

namespace fetchwell {

namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

struct CommandSignature {
  std::string_view name;
  std::vector<std::string_view> args;
};

const std::array<CommandSignature, 6>& command_signatures() {
  static const std::array<CommandSignature, 6> signatures = {{
      {"log", {"message"}},
      {"init", {}},
      {"install", {"name", "appId", "feedUrl", "business", "product", "brand"}},
      {"quit_app", {}},
      {"post_state_to_tracer", {"url"}},
      {"write_extra_app_info", {"name", "info"}},
  }};
  return signatures;
}

const CommandSignature* find_signature(std::string_view name) {
  for (const auto& signature : command_signatures()) {
    if (signature.name == name) return &signature;
  }
  return nullptr;
}

// Every argument is text: a missing one or one of another JSON type rejects the call.
Result<Args> take_args(const CommandSignature& signature, const Json& args) {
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
  return values;
}

void append_hex_escape(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
  out += buffer;
}

}  // namespace

CommandHandler::CommandHandler(AppHandle app, Spawner spawn, InstallRunner install)
    : app_(std::move(app)), spawn_(std::move(spawn)), install_(std::move(install)) {}

void CommandHandler::dispatch(std::string_view name, const Json& args, Reply reply) const {
  const CommandSignature* signature = find_signature(name);
  if (signature == nullptr) {
    reply(fail("command " + std::string(name) + " not found"));
    return;
  }
  auto taken = take_args(*signature, args);
  if (!taken) {
    reply(fail(taken.error()));
    return;
  }
  Args values = std::move(taken).value();

  if (name == "log") {
    log::get(log::kMain)->info("{}", values[0]);
    reply(Json(nullptr));
  } else if (name == "init") {
    reply(Json(init_answer()));
  } else if (name == "post_state_to_tracer") {
    log::get(log::kMain)->info("postStateToTracker {}", values[0]);
    if (app_.eval_in_tracer) app_.eval_in_tracer(tracer_navigation_script(values[0]));
    reply(Json(nullptr));
  } else if (name == "write_extra_app_info") {
    write_extra_app_info(values[0], values[1]);
    reply(Json(nullptr));
  } else if (name == "install") {
    InstallArgs install_args{values[0], values[1], values[2], values[3], values[4], values[5]};
    spawn_([install = install_, app = app_, install_args, reply] {
      if (install) install(install_args, app);
      reply(Json(nullptr));
    });
  } else if (name == "quit_app") {
    spawn_([app = app_] {
      log::get(log::kMain)->info("quit app");
      if (app.close_main) app.close_main();
      std::this_thread::sleep_for(std::chrono::milliseconds(kQuitDelayMs));
      if (app.exit_process) app.exit_process(0);
    });
  }
}

std::string init_answer() {
  const char* raw = std::getenv("TRACE_URL");
  std::string value = raw == nullptr ? "" : raw;
  if (!is_valid_utf8(value)) value.clear();
  log::get(log::kMain)->info("start init installer app, {}", value);
  Json answer = {{"env", {{"traceURL", value}}}};
  return answer.dump();
}

std::string tracer_navigation_script(std::string_view url) {
  std::string literal;
  for (char ch : url) {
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
    for (auto pos = literal.find(raw); pos != std::string::npos; pos = literal.find(raw, pos)) {
      literal.replace(pos, 3, escaped);
      pos += 6;
    }
  }
  return "window.location.replace('" + literal + "')";
}

}  // namespace fetchwell
