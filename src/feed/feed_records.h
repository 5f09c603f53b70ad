// What a release feed says: the product's version, its application archive and any extra
// component archives, each with its address, size and digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fetchwell {

struct FileEntry {
  std::string url;
  std::string sha512;
  std::uint64_t size = 0;
};

struct Component {
  std::string role;
  std::string version;
  std::string url;
  std::string md5;
  std::uint64_t size = 0;
};

struct Config {
  std::string version;
  std::vector<FileEntry> files;
  std::vector<Component> componments;  // the feed's key is spelt so; keep it
};

// The component role of the application archive.
inline constexpr std::string_view kInstallerRole = "installer";

}  // namespace fetchwell
