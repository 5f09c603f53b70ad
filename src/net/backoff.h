// How long to wait before asking a host again after trouble: exponential backoff with full
// jitter, so that many installers meeting the same outage come back spread out instead of all at
// once, and what a host's Retry-After asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>

namespace fetchwell {

struct BackoffPolicy {
  // The first pause is random between 0 and this; each trouble in a row doubles the ceiling...
  std::chrono::milliseconds first_ceiling{1000};
  // ...up to this.
  std::chrono::milliseconds max_ceiling{30000};
  // A host may ask for a pause of its own (Retry-After), but never for longer than this.
  std::chrono::milliseconds max_requested{std::chrono::minutes(10)};
};

// Told of a pause a host asked for (Retry-After) that is about to be waited out.
using WaitNotice = std::function<void(std::chrono::milliseconds pause)>;

class Backoff {
 public:
  explicit Backoff(BackoffPolicy policy = {});
  // With a seed of its own: the same seed gives the same pauses.
  Backoff(BackoffPolicy policy, std::uint64_t seed);

  // The pause before the next request: random between 0 and the ceiling, and at least what the
  // host asked for (capped); the ceiling then doubles.
  std::chrono::milliseconds next(std::optional<std::chrono::milliseconds> requested = {});
  // New bytes arrived: the next trouble starts again from the first ceiling.
  void progressed();

 private:
  BackoffPolicy policy_;
  std::chrono::milliseconds ceiling_;
  std::mt19937_64 random_;
};

// The pause a Retry-After value asks for at `now`: a number of seconds, or an HTTP date (a date
// already past asks for none). Nothing for a value that is neither.
std::optional<std::chrono::milliseconds> requested_pause(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// Waits until `until` unless the stop comes first; false then.
bool pause_until(std::chrono::steady_clock::time_point until, const std::stop_token& stop);

// A pause as a log line says it: "350 ms", "1.2 s", "45 s".
std::string pause_text(std::chrono::milliseconds pause);

// Whole seconds, rounded up: "600 s".
std::string whole_seconds_text(std::chrono::milliseconds duration);

// Why a host's requested pause is not waited out: `what` (the host's answer) "asked to come back
// in 600 s, past the network time-out of 10 s".
std::string past_time_out(const std::string& what, std::chrono::milliseconds requested,
                          std::chrono::milliseconds limit);

}  // namespace fetchwell
