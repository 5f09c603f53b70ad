#include "download/progress_reporter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "download/speed_window.h"

namespace fetchwell {

namespace {

using Clock = std::chrono::steady_clock;

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

}  // namespace

void run_progress_reporter(Receiver<ProgressMessage> receiver, std::uint64_t total,
                           const EventSink& sink, std::chrono::milliseconds beat) {
  // A repeated attempt restarts its count at 0, so only the latest count of a key is summed.
  std::unordered_map<std::string, std::uint64_t> latest;
  std::uint64_t sum = 0;
  SpeedWindow speed;
  speed.sample(now_ms());
  const auto emit = [&] {
    const double progress =
        static_cast<double>(std::min(sum, total)) / static_cast<double>(total) * 100.0;
    InstallStatePayload payload{
        InstallState::downloading, std::nullopt, progress, total, std::nullopt, false};
    if (const auto rate = speed.bytes_per_second()) {
      payload.bytes_per_second = static_cast<std::uint64_t>(std::llround(*rate));
    }
    payload.connection_lost = speed.connection_lost(now_ms());
    if (sink) sink(kInstallStateChanged, to_json(payload));
  };
  auto next_beat = Clock::now() + beat;
  for (;;) {
    // The beat comes whether or not messages keep the channel busy.
    if (Clock::now() >= next_beat) {
      speed.sample(now_ms());
      next_beat += beat;
      if (next_beat <= Clock::now()) next_beat = Clock::now() + beat;
      if (!latest.empty()) emit();
    }
    bool closed = false;
    auto message = receiver.recv_until(next_beat, closed);
    if (closed) break;
    if (!message) continue;
    const auto [key, bytes] = *message;
    const auto known = latest.find(key);
    if (known == latest.end()) {
      latest.emplace(key, bytes);
      sum += bytes;
    } else {
      // Only a rise arrived over the network; a fall is an attempt starting again from what is
      // on disk.
      if (bytes > known->second) speed.arrived(bytes - known->second, now_ms());
      sum = sum - known->second + bytes;
      known->second = bytes;
    }
    emit();
  }
}

}  // namespace fetchwell
