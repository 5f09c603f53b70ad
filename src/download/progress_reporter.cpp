#include "download/progress_reporter.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace fetchwell {

void run_progress_reporter(Receiver<ProgressMessage> receiver, std::uint64_t total,
                           const EventSink& sink) {
  // A repeated attempt restarts its count at 0, so only the latest count of a key is summed.
  std::unordered_map<std::string, std::uint64_t> latest;
  while (auto message = receiver.recv()) {
    latest[message->first] = message->second;
    std::uint64_t sum = 0;
    for (const auto& [key, bytes] : latest) sum += bytes;
    const double progress =
        static_cast<double>(std::min(sum, total)) / static_cast<double>(total) * 100.0;
    update_install_state(sink, InstallState::downloading, std::nullopt, progress, total);
  }
}

}  // namespace fetchwell
