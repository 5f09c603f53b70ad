// A loopback port that takes connections (the kernel completes them) but never answers: a host
// that has gone silent before sending anything.
#pragma once

#include <string>

namespace fetchwell::testing {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace fetchwell::testing
