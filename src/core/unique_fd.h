// A move-only owner of a POSIX file descriptor, closed when the owner goes away.
#pragma once

#include <utility>

#include "core/result.h"

namespace fetchwell {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  // Closes what is still open; a failure to close is logged, since nobody is left to tell.
  ~UniqueFd();

  // The descriptor, still owned; -1 when there is none.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now, for a caller who needs to know: data written may only fail to reach the disk
  // at this point.
  Result<void> close();

 private:
  int fd_ = -1;
};

}  // namespace fetchwell
