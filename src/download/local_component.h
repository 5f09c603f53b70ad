// One component as the installation knows it: the result of its download (path = the archive)
// and its entry in the local registry (path = where it was installed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fetchwell {

struct LocalComponent {
  std::string role;
  std::string version;
  std::uint64_t size = 0;
  std::string md5;
  std::optional<std::string> path;
};

}  // namespace fetchwell
