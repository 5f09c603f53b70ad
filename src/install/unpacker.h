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

// By download index: each extra component staged, or why it could not be; nothing for downloads
// that never arrived and for the application archive, which has its own place.
struct StagedRelease {
  std::vector<std::optional<Result<StagedComponent>>> components;
  std::optional<Result<StagedBundle>> bundle;
};

class Unpacker {
 public:
  // `downloads` are the release's download results (they outlive the unpacker); the one at
  // `application`, if any, is the application archive. `room`, when given (it outlives the
  // unpacker), hears every arrival and is checked before each archive is unpacked.
  Unpacker(const std::vector<LocalComponent>& downloads, std::optional<std::size_t> application,
           UnpackTargets targets, ReleaseRoom* room = nullptr);
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // The download at `index` has arrived verified; from any thread, until `finish`.
  void arrived(std::size_t index) const;

  // From now on, `tell` hears the role of each archive as its unpacking starts, and at once the
  // role of the one unpacking now, if any: once every byte has arrived, that is the work being
  // done. From any thread.
  void tell_unpacking(std::function<void(const std::string& role)> tell);

  // Waits until everything that arrived is unpacked, and hands the result over.
  StagedRelease finish();

 private:
  void run(Receiver<std::size_t> queue);
  // Stages the download at `index`; what went wrong, if anything.
  std::optional<Error> stage(std::size_t index, const LocalComponent& download);

  const std::vector<LocalComponent>& downloads_;
  const std::optional<std::size_t> application_;
  const UnpackTargets targets_;
  ReleaseRoom* const room_;
  StagedRelease staged_;
  std::mutex mutex_;
  std::optional<std::string> unpacking_;               // under the lock
  std::function<void(const std::string& role)> tell_;  // under the lock
  std::optional<Sender<std::size_t>> arrivals_;
  std::jthread thread_;
};

}  // namespace fetchwell
