// A release published on a loopback release host the way a maker would: real archives made
// with 7z, and a feed that names them by relative address with their digests and sizes.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/archives.h"
#include "support/release_host.h"

namespace fetchwell::testing {

struct SampleComponent {
  std::string role;
  ArchiveFiles files;
  std::string kind = "zip";
  bool served = true;  // false: the feed names it, the host answers 404
  ArchiveLinks links = {};
  Damage damage = Damage::kNone;
};

struct SampleRelease {
  std::string version = "2.3.4";
  ArchiveFiles application;           // e.g. {"Orvella.app/Contents/Info.plist", …}
  std::set<std::string> executables;  // application files stored as executable
  std::vector<SampleComponent> components;
  ArchiveLinks application_links = {};
  std::string application_kind = "7z";
  Damage application_damage = Damage::kNone;
};

// Publishes `release` under `folder` (e.g. "/release") and returns the feed's address. The
// archives are app.7z and part<index>.<kind> (".zip" for "zip -y"), whatever their kind.
std::string publish_release(ReleaseHost& host, const std::string& folder,
                            const SampleRelease& release);

}  // namespace fetchwell::testing
