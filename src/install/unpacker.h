// Unpacking a release while the rest of it still downloads. Each archive that arrived verified is
// unpacked into its staging folder and checked at once, one after another on a thread of the
// unpacker's own, so that little is left to do once the last byte has arrived. Nothing live
// changes here: a staged archive waits for its own step of the installation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "download/local_component.h"
#include "install/bundle.h"
#include "install/components.h"
#include "install/release_room.h"

namespace fetchwell {

// Where the archives of a release go.
struct UnpackTargets {
  std::filesystem::path component_dir;
  std::filesystem::path bundle;
  std::optional<std::filesystem::path> seven_zip;
};

// An archive that was never unpacked: it did not arrive, or nothing unpacks it.
struct NotUnpacked {};

// What became of an archive's unpacking: nothing yet, what it staged, or why it could not.
template <typename Staged>
using StagingOutcome = std::variant<NotUnpacked, Staged, Error>;

// The staged result of `outcome`, else why there is none: its error, or `never` when the archive
// was never unpacked.
template <typename Staged>
Result<const Staged*> staged_of(const StagingOutcome<Staged>& outcome, const std::string& never) {
  if (const auto* staged = std::get_if<Staged>(&outcome)) return staged;
  if (const auto* error = std::get_if<Error>(&outcome)) return *error;
  return fail(never);
}

// By download index: what became of each extra component's archive; the application archive has
// its own place.
struct StagedRelease {
  std::vector<StagingOutcome<StagedComponent>> components;
  StagingOutcome<StagedBundle> bundle;
};

class Unpacker {
 public:
  // For a release of `count` downloads; the one at `application`, if any, is the application
  // archive. `room`, when given (it outlives the unpacker), hears every arrival and is checked
  // before each archive is unpacked.
  Unpacker(std::size_t count, std::optional<std::size_t> application, UnpackTargets targets,
           ReleaseRoom* room = nullptr);
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // The download at `index` has arrived verified, its archive at `download.path`; from any
  // thread, until `finish`.
  void arrived(std::size_t index, LocalComponent download) const;

  // From now on, `tell` hears the role of each archive as its unpacking starts, and at once the
  // role of the one unpacking now, if any: once every byte has arrived, that is the work being
  // done. From any thread.
  void tell_unpacking(std::function<void(const std::string& role)> tell);

  // Waits until everything that arrived is unpacked, and hands the result over.
  StagedRelease finish();

 private:
  struct Arrival {
    std::size_t index;
    LocalComponent download;
  };

  void run(Receiver<Arrival> queue);
  // Stages the download at `index`; what went wrong, if anything.
  std::optional<Error> stage(std::size_t index, const LocalComponent& download);

  const std::optional<std::size_t> application_;
  const UnpackTargets targets_;
  ReleaseRoom* const room_;
  StagedRelease staged_;
  std::mutex mutex_;
  std::optional<std::string> unpacking_;               // under the lock
  std::function<void(const std::string& role)> tell_;  // under the lock
  std::optional<Sender<Arrival>> arrivals_;
  std::jthread thread_;
};

}  // namespace fetchwell
