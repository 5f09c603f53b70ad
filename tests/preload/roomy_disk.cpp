// Preloaded into an installer process by the tests (LD_PRELOAD), never linked into the program:
// every disk the process asks about seems at most half full, its size its own. What an
// installation keeps for the next one depends on the disk's free space, and the tests share a
// disk that may be nearly full; those that are about keeping a disk short of room use a small
// tmpfs instead.
#include <dlfcn.h>
#include <sys/statvfs.h>

#include <algorithm>

namespace {

using PathStat = int (*)(const char*, struct statvfs*);
using FileStat = int (*)(int, struct statvfs*);
using PathStat64 = int (*)(const char*, struct statvfs64*);
using FileStat64 = int (*)(int, struct statvfs64*);

struct Next {
  PathStat path_stat = nullptr;
  FileStat file_stat = nullptr;
  PathStat64 path_stat64 = nullptr;
  FileStat64 file_stat64 = nullptr;
};

// Looked up when the library is loaded, before the process has a second thread.
Next next;

template <typename F>
F lookup(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void look_up_next() {
  next = {lookup<PathStat>("statvfs"), lookup<FileStat>("fstatvfs"),
          lookup<PathStat64>("statvfs64"), lookup<FileStat64>("fstatvfs64")};
}

template <typename Stats>
int roomy(int answer, Stats* stats) {
  if (answer != 0) return answer;
  stats->f_bavail = std::max(stats->f_bavail, stats->f_blocks / 2);
  stats->f_bfree = std::max(stats->f_bfree, stats->f_bavail);
  return answer;
}

}  // namespace

extern "C" {

int statvfs(const char* path, struct statvfs* stats) {
  return roomy(next.path_stat(path, stats), stats);
}

int fstatvfs(int fd, struct statvfs* stats) { return roomy(next.file_stat(fd, stats), stats); }

int statvfs64(const char* path, struct statvfs64* stats) {
  return roomy(next.path_stat64(path, stats), stats);
}

int fstatvfs64(int fd, struct statvfs64* stats) {
  return roomy(next.file_stat64(fd, stats), stats);
}

}  // extern "C"
