// Preloaded into an installer process by the tests (LD_PRELOAD), never linked into the program:
// it puts the process on a file system without a one-step swap, and makes it kill itself with
// SIGKILL just before its N-th rename, so that a test can stop an installation between any two of
// its renames. Set by the test in the process's environment:
//
//   FETCHWELL_TEST_NO_EXCHANGE=1     renameat2(RENAME_EXCHANGE) fails with EINVAL, as on exFAT
//   FETCHWELL_TEST_KILL_AT_RENAME=N  SIGKILL before the N-th rename that counts
//   FETCHWELL_TEST_RENAMES_IN=A:B    only renames from or into the folders A, B, … count (all
//                                    when unset); the cache's own renames are then left out
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Faults {
  Faults() {
    const char* no_exchange_set = std::getenv("FETCHWELL_TEST_NO_EXCHANGE");
    no_exchange = no_exchange_set != nullptr && std::string_view(no_exchange_set) == "1";
    if (const char* at = std::getenv("FETCHWELL_TEST_KILL_AT_RENAME")) kill_at = std::atol(at);
    const char* in = std::getenv("FETCHWELL_TEST_RENAMES_IN");
    for (std::string_view list = in != nullptr ? in : ""; !list.empty();) {
      const auto colon = list.find(':');
      std::string folder(list.substr(0, colon));
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (!folder.empty()) folders.push_back(folder);
      list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
  }

  bool no_exchange = false;
  long kill_at = 0;                  // 0: never
  std::vector<std::string> folders;  // without a trailing "/"
  std::atomic<long> counted{0};
};

// Never destroyed: renames may come until the process ends.
Faults& faults() {
  static Faults* const instance = new Faults;
  return *instance;
}

// Made when the library is loaded, before the program starts a thread. Made by the first rename
// instead, two threads renaming at once would meet at the guard of `instance`, which this
// library, built without sanitizers, keeps out of ThreadSanitizer's sight: it would take the one
// that found the settings made for a race with the one that made them.
[[gnu::constructor]] void make_faults_at_load() { faults(); }

std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool counts(const char* from, const char* to) {
  const Faults& f = faults();
  if (f.folders.empty()) return true;
  for (const auto& folder : f.folders) {
    if (folder_of(from) == folder || folder_of(to) == folder) return true;
  }
  return false;
}

// Called before every rename the process asks for.
void before_rename(const char* from, const char* to) {
  Faults& f = faults();
  if (f.kill_at <= 0 || !counts(from, to)) return;
  if (f.counted.fetch_add(1) + 1 == f.kill_at) ::kill(::getpid(), SIGKILL);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  before_rename(from, to);
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  before_rename(from, to);
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static const auto real =
      next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if ((flags & RENAME_EXCHANGE) != 0 && faults().no_exchange) {
    errno = EINVAL;
    return -1;
  }
  before_rename(from, to);
  return real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
