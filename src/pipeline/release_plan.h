// A release as the installation carries it: one record per component of the feed, holding what
// the feed says of it, what the cache and the installed version already hold of it, and, as the
// installation goes on, what became of its download and of its unpacking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "download/download_journal.h"
#include "download/kept_archives.h"
#include "download/local_component.h"
#include "feed/feed_records.h"
#include "install/bundle.h"
#include "install/components.h"
#include "install/release_room.h"
#include "install/unpacker.h"
#include "pipeline/install_folders.h"

namespace fetchwell {

struct ReleaseComponent {
  Component feed;          // as the feed names it
  std::string cache_name;  // its archive's file in the cache folder
  // The component whose archive this is (its index in the release): itself, or the first one
  // that names the same archive, which fetches and unpacks it for all of them.
  std::size_t owner = 0;
  // Installed as the feed names it: neither downloaded nor unpacked.
  bool unchanged = false;
  // What an earlier run downloaded of its archive, to be completed.
  std::optional<DownloadJournal> journal;
  // What the last installation kept of its role's archive, for the download to start from.
  std::optional<KeptArchive> predecessor;
  // Its download's outcome: the archive at `path` once verified, else why there is none.
  LocalComponent download;
  Error download_failure;
  // Its own archive's unpacking (the owner's record holds that of a shared archive).
  StagingOutcome<StagedComponent> staging;

  // Whether the record at `index` of the release fetches and unpacks its archive itself.
  bool owns_archive(std::size_t index) const { return owner == index; }
};

struct ReleasePlan {
  std::vector<ReleaseComponent> components;  // in the feed's order
  // The first component of the application archive, whose bundle the installation puts in place.
  std::optional<std::size_t> application;
  StagingOutcome<StagedBundle> bundle;  // the application archive's unpacking
};

// The release `config` names, against what `folders` hold: the cache is cleaned of everything
// but what an earlier run downloaded of these archives, and the components installed as the
// feed names them are found.
ReleasePlan plan_release(const Config& config, const InstallFolders& folders);

// The bytes the release downloads: the sizes of the archives that are fetched, each once.
std::uint64_t download_size(const ReleasePlan& plan);

// What each archive needs: its bytes still to fetch into the cache, and its room once unpacked
// beside the entry it replaces. In the order of the components.
std::vector<PlannedArchive> room_plan(const ReleasePlan& plan, const InstallFolders& folders);

}  // namespace fetchwell
