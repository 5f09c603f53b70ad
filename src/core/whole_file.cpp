#include "core/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/system_error.h"
#include "core/unique_fd.h"

namespace fetchwell {

namespace {

// Reads `file` to its end; more than `max_bytes` is a failure, also when the file grows while it
// is read.
Result<std::string> read_to_end(const UniqueFd& file, const std::filesystem::path& path,
                                std::size_t max_bytes) {
  std::string content;
  std::array<char, 65536> block;
  while (true) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_error("failed to read", path);
    if (got == 0) return content;
    if (static_cast<std::size_t>(got) > max_bytes - content.size()) {
      return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
    content.append(block.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return file_error("failed to open", path);
  return read_to_end(file, path, std::string().max_size());
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return file_error("failed to open", path);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return file_error("failed to examine", path);
  if (!S_ISREG(status.st_mode)) return fail(path.string() + " is not a plain file");
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) {
    return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  return read_to_end(file, path, max_bytes);
}

Result<void> write_all(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return file_error("failed to write", path);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> replace_whole_file(const std::filesystem::path& path, std::string_view text,
                                std::string_view fresh_prefix) {
  std::filesystem::path fresh;
  UniqueFd out;
  for (int tries = 0; !out.valid() && tries < 100; ++tries) {
    fresh = path.parent_path() / (std::string(fresh_prefix) + path.filename().string() + "-" +
                                  std::to_string(::getpid()) + "-" + std::to_string(tries));
    out = UniqueFd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid() && errno != EEXIST) return file_error("failed to create", fresh);
  }
  if (!out.valid()) return file_error("failed to create", fresh);
  auto written = write_all(out.get(), text, fresh);
  if (written && ::rename(fresh.c_str(), path.c_str()) != 0) {
    written = file_error("failed to write", path);
  }
  if (!written) ::unlink(fresh.c_str());
  return written;
}

}  // namespace fetchwell
