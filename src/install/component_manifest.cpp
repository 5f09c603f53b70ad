#include "install/component_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/openssl_handles.h"
#include "core/system_error.h"
#include "core/unique_fd.h"
#include "core/whole_file.h"
#include "install/staging.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

std::string hex(const unsigned char* data, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

Result<std::string> sha256_of(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return file_error("failed to open", path);
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail("SHA-256 is not available");
  }
  std::array<char, 65536> block;
  while (true) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return file_error("failed to read", path);
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// One entry, never through a link.
Result<ManifestEntry> describe(const fs::path& path, std::string name) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return file_error("failed to examine", path);
  ManifestEntry entry{std::move(name), "", 0, ""};
  if (S_ISDIR(status.st_mode)) {
    entry.type = "folder";
  } else if (S_ISLNK(status.st_mode)) {
    std::error_code ec;
    entry.type = "link";
    entry.content = fs::read_symlink(path, ec).string();
    if (ec) return file_error("failed to read", path, ec.value());
  } else if (S_ISREG(status.st_mode)) {
    entry.type = "file";
    entry.size = static_cast<std::uint64_t>(status.st_size);
    auto digest = sha256_of(path);
    if (!digest) return digest.failure();
    entry.content = std::move(digest.value());
  } else {
    entry.type = "other";
  }
  return entry;
}

}  // namespace

Result<std::vector<ManifestEntry>> describe_entries(const fs::path& folder,
                                                    const std::vector<std::string>& tops,
                                                    const std::vector<std::string>& names) {
  std::vector<ManifestEntry> out;
  for (std::size_t i = 0; i < tops.size() && i < names.size(); ++i) {
    const fs::path top = folder / tops[i];
    auto described = describe(top, names[i]);
    if (!described) return described.failure();
    const bool walk = described->type == "folder";
    out.push_back(std::move(described.value()));
    if (!walk) continue;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string relative = names[i] + "/" + it->path().lexically_relative(top).string();
      auto entry = describe(it->path(), relative);
      if (!entry) return entry.failure();
      out.push_back(std::move(entry.value()));
    }
    if (ec) return file_error("failed to read", top, ec.value());
  }
  std::sort(out.begin(), out.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  return out;
}

bool still_installed(const fs::path& component_dir, const ComponentManifest& manifest) {
  if (manifest.entries.empty()) return false;
  auto now = describe_entries(component_dir, manifest.entries, manifest.entries);
  return now && now.value() == manifest.files;
}

Manifests read_manifests(const fs::path& file) {
  Manifests manifests;
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return manifests;
  auto text = read_whole_file(file);
  if (!text) return manifests;
  const Json json = Json::parse(text.value(), nullptr, false);
  if (!json.is_object()) return manifests;
  for (const auto& [role, value] : json.items()) {
    try {
      ComponentManifest manifest{value.at("version").get<std::string>(),
                                 value.at("size").get<std::uint64_t>(),
                                 value.at("md5").get<std::string>(),
                                 value.at("entries").get<std::vector<std::string>>(),
                                 {}};
      for (const Json& f : value.at("files")) {
        manifest.files.push_back({f.at("path").get<std::string>(), f.at("type").get<std::string>(),
                                  f.at("size").get<std::uint64_t>(),
                                  f.at("content").get<std::string>()});
      }
      manifests.emplace(role, std::move(manifest));
    } catch (const Json::exception&) {
      continue;  // a member that is not a manifest names nothing as unchanged
    }
  }
  return manifests;
}

Result<void> write_manifests(const fs::path& file, const Manifests& manifests) {
  Json json = Json::object();
  for (const auto& [role, manifest] : manifests) {
    Json files = Json::array();
    for (const ManifestEntry& f : manifest.files) {
      files.push_back(
          {{"path", f.path}, {"type", f.type}, {"size", f.size}, {"content", f.content}});
    }
    json[role] = {{"version", manifest.version},
                  {"size", manifest.size},
                  {"md5", manifest.md5},
                  {"entries", manifest.entries},
                  {"files", files}};
  }
  return replace_whole_file(file, json.dump(-1, ' ', false, Json::error_handler_t::replace),
                            kStagingPrefix);
}

}  // namespace fetchwell
