#include "platform/elevate.h"

#include <atomic>

#include "core/log.h"
#include "core/utf8.h"
#include "platform/process.h"

namespace fetchwell {

namespace {

// The AppleScript receives the command as its run handler's arguments and quotes each one for
// the administrator's shell itself, so neither the outer shell, nor AppleScript's string syntax,
// nor the shell that runs as administrator ever parses the caller's text.
constexpr const char* kAppleScript[] = {
    "on run argv",
    "set command_line to \"\"",
    "repeat with an_argument in argv",
    "set command_line to command_line & quoted form of (an_argument as text) & \" \"",
    "end repeat",
    "do shell script command_line with administrator privileges",
    "end run",
};

// The outer shell only hands its positional parameters on; it expands nothing of ours.
constexpr const char* kShellLine = "exec osascript \"$@\"";

std::vector<std::string> osascript_argv(const std::string& program,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"-c", kShellLine, "sh"};
  for (const char* line : kAppleScript) {
    argv.push_back("-e");
    argv.push_back(line);
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> pkexec_argv(const std::string& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// One readable line for the log: each word in single quotes where it needs them.
std::string shell_words(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& arg : args) {
    line += ' ';
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./=:,+@%") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '\'';
    for (char c : arg) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

std::atomic<bool> NEVER_ASK{false};

}  // namespace

Result<std::string> execute_command_with_gui_sudo(Platform platform, const std::string& program,
                                                  const std::vector<std::string>& args) {
  const bool mac = platform == Platform::mac;
  const std::string runner = mac ? "sh" : "pkexec";
  const auto argv = mac ? osascript_argv(program, args) : pkexec_argv(program, args);
  if (NEVER_ASK.load()) {
    log::get(log::kUtil)
        ->info("not asking for administrator rights to run: {}", shell_words(program, args));
    return fail("administrator rights are needed to run " + shell_words(program, args) +
                    ", and an unattended installation does not ask for them: run it as a user "
                    "who may write there",
                FailureKind::denied);
  }
  log::get(log::kUtil)->info("sudo command : {}", shell_words(runner, argv));

  auto output = run_process(runner, argv);
  if (!output) return fail("Failed to execute command: " + output.error(), FailureKind::denied);
  if (output->exit_code == 0) return to_valid_utf8(output->out);
  return fail(to_valid_utf8(output->err), FailureKind::denied);
}

void never_ask_for_rights() { NEVER_ASK.store(true); }

}  // namespace fetchwell
