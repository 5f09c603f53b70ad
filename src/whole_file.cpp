#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "system_error.h"
#include "unique_fd.h"

namespace fetchwell {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return file_error("failed to open", path);
  std::string content;
  std::array<char, 65536> block;
  while (true) {
    const ssize_t got = ::read(file.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_error("failed to read", path);
    if (got == 0) return content;
    content.append(block.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace fetchwell
