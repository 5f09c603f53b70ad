// A loopback port that takes connections (the kernel completes them) but never answers: a host
// that has gone silent before sending anything.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace fetchwell::testing {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url(const std::string& path) const;

  // Takes the next connection and waits until a whole request head has come on it (it is never
  // answered either); false when none has within `limit`.
  bool wait_for_request(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> taken_;  // connections taken, held open until the end
};

}  // namespace fetchwell::testing
