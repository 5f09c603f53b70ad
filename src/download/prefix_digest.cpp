#include "download/prefix_digest.h"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "core/system_error.h"

namespace fetchwell {

namespace {

// Bytes read back and hashed per step; the thread also waits for this much new prefix before it
// wakes, so a download of small pieces does not wake it for every piece.
constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

PrefixDigest::PrefixDigest(int fd, DigestKind kind)
    : fd_(fd),
      digest_(kind),
      block_(kBlock),
      thread_([this](std::stop_token stop) { run(stop); }) {}

PrefixDigest::~PrefixDigest() = default;  // the thread is asked to stop and joined first

void PrefixDigest::written(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  std::lock_guard lock(mutex_);
  written_.add(offset, length);
  if (written_.prefix() >= wake_at_) wake_.notify_one();
}

void PrefixDigest::restart() {
  std::lock_guard lock(mutex_);
  written_.clear();
  ++generation_;
  wake_.notify_one();
}

Result<std::string> PrefixDigest::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_one();
  thread_.join();
  return result_ ? *result_ : fail("the digest was stopped");
}

void PrefixDigest::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  std::uint64_t generation = generation_;
  std::uint64_t hashed = 0;
  while (!stop.stop_requested()) {
    if (generation != generation_) {
      generation = generation_;
      hashed = 0;
      digest_.reset();
    }
    // Once the writers have ended, the file's end is where the digest ends.
    const std::uint64_t until =
        finishing_ ? std::numeric_limits<std::uint64_t>::max() : written_.prefix();
    if (!finishing_ && until - hashed < kBlock) {
      wake_at_ = hashed + kBlock;
      wake_.wait(lock, stop, [&] {
        return finishing_ || generation != generation_ || written_.prefix() >= wake_at_;
      });
      continue;
    }
    // Reading and hashing happen outside the lock, so the writers never wait for them. A restart
    // meanwhile is noticed above and throws the step away.
    lock.unlock();
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, until - hashed));
    ssize_t got;
    do {
      got = ::pread(fd_, block_.data(), wanted, static_cast<off_t>(hashed));
    } while (got < 0 && errno == EINTR);
    const int read_error = errno;
    if (got > 0) digest_.update(std::string_view(block_.data(), static_cast<std::size_t>(got)));
    lock.lock();
    if (generation != generation_) continue;
    if (got < 0) {
      result_ = fail("failed to read the file back: " + errno_text(read_error));
      return;
    }
    if (got == 0) {
      // The file's end; before the writers have ended, written bytes that are not there.
      result_ = finishing_ ? digest_.finish() : fail("the file is shorter than what was written");
      return;
    }
    hashed += static_cast<std::uint64_t>(got);
  }
}

}  // namespace fetchwell
