#include "install/unpacker.h"

#include <utility>

#include "feed/feed_records.h"

namespace fetchwell {

Unpacker::Unpacker(const std::vector<LocalComponent>& downloads,
                   std::optional<std::size_t> application, UnpackTargets targets, ReleaseRoom* room)
    : downloads_(downloads), application_(application), targets_(std::move(targets)), room_(room) {
  staged_.components.resize(downloads.size());
  // Every download arrives at most once, so the queue never makes a download task wait.
  auto [sender, receiver] = make_channel<std::size_t>(downloads.size() + 1);
  arrivals_.emplace(std::move(sender));
  thread_ = std::jthread(&Unpacker::run, this, std::move(receiver));
}

Unpacker::~Unpacker() { arrivals_.reset(); }

void Unpacker::arrived(std::size_t index) const {
  if (room_) room_->arrived(index);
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
    // A second "installer" of a feed is not the application archive: nothing unpacks it.
    if (!download.path || (*index != application_ && download.role == kInstallerRole)) continue;
    {
      std::lock_guard lock(mutex_);
      unpacking_ = download.role;
      if (tell_) tell_(download.role);
    }
    std::optional<Error> failed;
    if (room_) {
      if (auto room = room_->check_before_unpacking(*index); !room) failed = room.failure();
    }
    if (!failed) failed = stage(*index, download);
    // A disk that filled up while unpacking says how much it would have taken.
    if (failed && failed->kind == FailureKind::no_space && !failed->space_needed && room_) {
      auto room = room_->check_before_unpacking(*index);
      failed->space_needed = room ? kRoomMargin : room.failure().space_needed;
    }
    if (room_) room_->unpacked(*index);
    if (failed) {
      if (*index == application_) {
        staged_.bundle.emplace(*failed);
      } else {
        staged_.components[*index].emplace(*failed);
      }
    }
    std::lock_guard lock(mutex_);
    unpacking_.reset();
  }
}

std::optional<Error> Unpacker::stage(std::size_t index, const LocalComponent& download) {
  if (index == application_) {
    auto bundle = stage_bundle(*download.path, targets_.bundle, targets_.seven_zip);
    if (!bundle) return bundle.failure();
    staged_.bundle.emplace(std::move(bundle));
  } else {
    auto component = stage_component(download, targets_.component_dir, targets_.seven_zip);
    if (!component) return component.failure();
    staged_.components[index].emplace(std::move(component));
  }
  return std::nullopt;
}

}  // namespace fetchwell
