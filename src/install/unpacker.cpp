#include "install/unpacker.h"

#include <utility>

#include "feed/feed_records.h"

namespace fetchwell {

Unpacker::Unpacker(const std::vector<LocalComponent>& downloads,
                   std::optional<std::size_t> application, UnpackTargets targets)
    : downloads_(downloads), application_(application), targets_(std::move(targets)) {
  staged_.components.resize(downloads.size());
  // Every download arrives at most once, so the queue never makes a download task wait.
  auto [sender, receiver] = make_channel<std::size_t>(downloads.size() + 1);
  arrivals_.emplace(std::move(sender));
  thread_ = std::jthread(&Unpacker::run, this, std::move(receiver));
}

Unpacker::~Unpacker() { arrivals_.reset(); }

void Unpacker::arrived(std::size_t index) const {
  if (arrivals_) arrivals_->send(index);
}

void Unpacker::tell_unpacking(std::function<void(const std::string& role)> tell) {
  std::lock_guard lock(mutex_);
  tell_ = std::move(tell);
  if (tell_ && unpacking_) tell_(*unpacking_);
}

StagedRelease Unpacker::finish() {
  arrivals_.reset();  // the thread ends once it has unpacked what is queued
  if (thread_.joinable()) thread_.join();
  return std::move(staged_);
}

void Unpacker::run(Receiver<std::size_t> queue) {
  while (auto index = queue.recv()) {
    const LocalComponent& download = downloads_[*index];
    if (!download.path) continue;
    {
      std::lock_guard lock(mutex_);
      unpacking_ = download.role;
      if (tell_) tell_(download.role);
    }
    if (*index == application_) {
      staged_.bundle.emplace(stage_bundle(*download.path, targets_.bundle, targets_.seven_zip));
    } else if (download.role != kInstallerRole) {
      staged_.components[*index].emplace(
          stage_component(download, targets_.component_dir, targets_.seven_zip));
    }
    std::lock_guard lock(mutex_);
    unpacking_.reset();
  }
}

}  // namespace fetchwell
