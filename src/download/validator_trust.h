// Hosts whose validators say nothing about the bytes. Behind a load balancer each backend may
// derive its ETag from its own inode or clock, so the same archive comes under a different name
// from one answer to the next, and every If-Range is answered with the whole archive as if it
// had changed. The first such answer may be a real change and starts the archive over; when it
// happens again to the same host, its validators are taken as unreliable for the rest of the
// installation: ranges go without If-Range, and the digest, which judges every file anyway, is
// the only judge.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace fetchwell {

class ValidatorTrust {
 public:
  // `host` answered an If-Range with the whole archive, of the same size, under another
  // validator. True when that makes its validators unreliable (the second time).
  bool flipped(const std::string& host);
  // The host was seen naming the same bytes apart: its validators are not used from now on.
  void distrust(const std::string& host);
  // Whether the host's validators are no longer used.
  bool unreliable(const std::string& host) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> flips_;
};

}  // namespace fetchwell
