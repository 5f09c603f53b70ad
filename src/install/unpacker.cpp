#include "install/unpacker.h"

#include <utility>

#include "feed/feed_records.h"

namespace fetchwell {

Unpacker::Unpacker(std::size_t count, std::optional<std::size_t> application, UnpackTargets targets,
                   ReleaseRoom* room)
    : application_(application), targets_(std::move(targets)), room_(room) {
  staged_.components.resize(count);
  // Every download arrives at most once, so the queue never makes a download task wait.
  auto [sender, receiver] = make_channel<Arrival>(count + 1);
  arrivals_.emplace(std::move(sender));
  thread_ = std::jthread(&Unpacker::run, this, std::move(receiver));
}

Unpacker::~Unpacker() { arrivals_.reset(); }

void Unpacker::arrived(std::size_t index, LocalComponent download) const {
  if (room_) room_->arrived(index);
  if (arrivals_) arrivals_->send(Arrival{index, std::move(download)});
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

void Unpacker::run(Receiver<Arrival> queue) {
  while (auto arrival = queue.recv()) {
    const std::size_t index = arrival->index;
    const LocalComponent& download = arrival->download;
    // A second "installer" of a feed is not the application archive: nothing unpacks it.
    if (!download.path || (index != application_ && download.role == kInstallerRole)) continue;
    {
      std::lock_guard lock(mutex_);
      unpacking_ = download.role;
      if (tell_) tell_(download.role);
    }
    std::optional<Error> failed;
    if (room_) {
      if (auto room = room_->check_before_unpacking(index); !room) failed = room.failure();
    }
    if (!failed) failed = stage(index, download);
    // A disk that filled up while unpacking says how much it would have taken.
    if (failed && failed->kind == FailureKind::no_space && !failed->space_needed && room_) {
      auto room = room_->check_before_unpacking(index);
      failed->space_needed = room ? kRoomMargin : room.failure().space_needed;
    }
    if (room_) room_->unpacked(index);
    if (failed) {
      if (index == application_) {
        staged_.bundle = std::move(*failed);
      } else {
        staged_.components[index] = std::move(*failed);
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
    staged_.bundle = std::move(bundle.value());
  } else {
    auto component = stage_component(download, targets_.component_dir, targets_.seven_zip);
    if (!component) return component.failure();
    staged_.components[index] = std::move(component.value());
  }
  return std::nullopt;
}

}  // namespace fetchwell
