// The digest of a file while it is being filled, possibly at several offsets at once (the parts
// of a ranged download). A thread of its own follows the contiguous prefix from offset 0 as it
// grows and reads it back, from the page cache where it has just been written, so that once the
// last byte is in only what was not yet contiguous remains to be hashed. Following the prefix
// rather than the arriving pieces keeps the result exactly the digest of the file as it lies on
// disk, whatever order the pieces land in.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "download/byte_ranges.h"
#include "download/streaming_digest.h"

namespace fetchwell {

class PrefixDigest {
 public:
  // Follows the file open for reading at `fd`, which stays open while this object lives.
  PrefixDigest(int fd, DigestKind kind);
  // Stops following; a digest not yet finished is dropped.
  ~PrefixDigest();
  PrefixDigest(const PrefixDigest&) = delete;
  PrefixDigest& operator=(const PrefixDigest&) = delete;

  // `length` bytes have been written at `offset`; from any thread, once they are in the file.
  void written(std::uint64_t offset, std::uint64_t length);
  // Everything written so far is about to go (the file is truncated to be filled anew); call
  // it before the truncation.
  void restart();
  // Every writer has ended: the digest of the whole file as it now stands, to its end.
  Result<std::string> finish();

 private:
  void run(std::stop_token stop);

  const int fd_;
  StreamingDigest digest_;   // the thread's alone
  std::vector<char> block_;  // the thread's alone
  std::mutex mutex_;
  std::condition_variable_any wake_;
  ByteRanges written_;
  std::uint64_t wake_at_ = 0;     // the prefix the thread waits for
  std::uint64_t generation_ = 0;  // counts restarts
  bool finishing_ = false;
  std::optional<Result<std::string>> result_;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace fetchwell
