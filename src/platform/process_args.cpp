/*
 * Recovers the program's own arguments from the running process, through the C runtime or procfs,
 * dropping the program name.
 */
#include "platform/process_args.h"

#ifdef __APPLE__
#include <crt_externs.h>
#else
#include <fstream>
#include <iterator>
#endif

namespace fetchwell {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
#ifdef __APPLE__
  const int count = *_NSGetArgc();
  char** values = *_NSGetArgv();
  for (int i = 1; i < count; ++i) args.emplace_back(values[i]);
#else
  // Each argument ends with a NUL; the first is the program name.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // Cutting at each NUL keeps empty arguments: two NULs in a row after the program name yield one
  // empty string.
  for (std::size_t end = text.find('\0'); end != std::string::npos;
       start = end + 1, end = text.find('\0', start)) {
    args.push_back(text.substr(start, end - start));
  }
  if (!args.empty()) args.erase(args.begin());
#endif
  return args;
}

}  // namespace fetchwell
