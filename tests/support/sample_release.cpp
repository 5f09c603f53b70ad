/*
 * Each archive is made in a temporary folder, read back, and put on the host. The feed text is
 * then built from those same bytes, so a digest and size describe even a damaged archive as it is
 * served. The feed is put on the host last, after the archives it names, and its address is
 * returned. The temporary folder goes when the function returns, as the host has been given the
 * bytes by then.
 */
#include "support/sample_release.h"

#include <stdexcept>

#include "download/digest.h"
#include "support/test_support.h"

namespace fetchwell::testing {

namespace {

struct Built {
  std::string bytes;
  std::string digest;
};

// The archive as `damage` leaves it, with the digest of what the host serves.
void make(const std::filesystem::path& path, std::string_view kind, const ArchiveFiles& files,
          const std::set<std::string>& executables, const ArchiveLinks& links, Damage damage) {
  // The damaged kinds use less of the release: a truncated archive is given none of its files, and
  // one with a bad checksum ignores `kind` and `executables`.
  switch (damage) {
    case Damage::kNone:
      return make_archive(path, kind, files, executables, links);
    case Damage::kTruncated:
      return make_damaged_archive(path);
    case Damage::kBadChecksum:
      return make_bad_checksum_archive(path, files, links);
  }
}

Built build(const std::filesystem::path& path, bool sha512) {
  auto digest = sha512 ? calc_sha512(path, true) : calc_md5(path, false);
  if (!digest) throw std::runtime_error(digest.error());
  return {read_file(path), digest.value()};
}

}  // namespace

std::string publish_release(ReleaseHost& host, const std::string& folder,
                            const SampleRelease& release) {
  TempDir work;
  const auto app_path = work.path() / "app.7z";
  make(app_path, release.application_kind, release.application, release.executables,
       release.application_links, release.application_damage);
  const Built app = build(app_path, true);
  host.put(folder + "/app.7z", app.bytes);

  std::string feed = "version: " + release.version +
                     "\nfiles:\n  - url: app.7z\n    sha512: " + app.digest +
                     "\n    size: " + std::to_string(app.bytes.size()) + "\ncomponments:\n";
  // Without components the final newline is cut and " []" added, so the line reads "components:
  // []": an empty list in YAML, where a bare "components:" would be null.
  if (release.components.empty()) feed = feed.substr(0, feed.size() - 1) + " []\n";
  for (std::size_t i = 0; i < release.components.size(); ++i) {
    const auto& component = release.components[i];
    const std::string file = "part" + std::to_string(i) + (component.kind == "7z" ? ".7z" : ".zip");
    const auto path = work.path() / file;
    make(path, component.kind, component.files, {}, component.links, component.damage);
    const Built built = build(path, false);
    // An unserved component still gets its feed entry below, with the real digest and size.
    if (component.served) host.put(folder + "/" + file, built.bytes);
    // The version ends in the archive's size: 812 bytes give "1.0.812". Changed files give a new
    // version only if the archive's size changes too.
    feed += "  - role: " + component.role + "\n    version: 1.0." +
            std::to_string(built.bytes.size()) + "\n    url: " + file +
            "\n    md5: " + built.digest + "\n    size: " + std::to_string(built.bytes.size()) +
            "\n";
  }
  host.put(folder + "/latest-mac.yml", feed);
  return host.url(folder + "/latest-mac.yml");
}

}  // namespace fetchwell::testing
