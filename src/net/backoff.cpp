/*
 * Turns trouble with a host into a wait. A Backoff holds the growing ceiling: next() draws below
 * it and then doubles it, progressed() puts it back. requested_pause() reads a header value into
 * the optional that next() accepts, and pause_until() sleeps toward a deadline. The remaining
 * functions word durations for messages.
 */
#include "net/backoff.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace fetchwell {

using std::chrono::milliseconds;

Backoff::Backoff(BackoffPolicy policy) : Backoff(policy, std::random_device{}()) {}

Backoff::Backoff(BackoffPolicy policy, std::uint64_t seed)
    : policy_(policy), ceiling_(policy.first_ceiling), random_(seed) {}

milliseconds Backoff::next(std::optional<milliseconds> requested) {
  std::uniform_int_distribution<milliseconds::rep> pick(0, ceiling_.count());
  milliseconds pause(pick(random_));
  // Doubled after the draw: with the default policy the ceilings run 1000, 2000, 4000, 8000,
  // 16000, then stay at 30000 ms.
  ceiling_ = std::min(ceiling_ * 2, policy_.max_ceiling);
  // The host's wish is capped first and then acts as a floor, so a longer random pause still wins.
  if (requested) pause = std::max(pause, std::min(*requested, policy_.max_requested));
  return pause;
}

void Backoff::progressed() { ceiling_ = policy_.first_ceiling; }

std::optional<milliseconds> requested_pause(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
    value.remove_prefix(1);
  }
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
    value.remove_suffix(1);
  }
  if (value.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(value.front()))) {
    std::uint64_t seconds = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, seconds);
    if (error == std::errc() && stop == end) {
      // Anything longer than a day is capped anyway; this keeps the arithmetic small.
      return milliseconds(std::min<std::uint64_t>(seconds, 86'400) * 1000);
    }
    // On overflow from_chars still moves `stop` past the last digit, so a digits-only number too
    // big for 64 bits counts as a day, while "12x" gives nothing.
    if (error != std::errc::result_out_of_range || stop != end) return std::nullopt;
    return milliseconds(86'400'000);
  }
  const std::string date(value);
  const time_t at = curl_getdate(date.c_str(), nullptr);
  if (at < 0) return std::nullopt;
  const auto wait = std::chrono::system_clock::from_time_t(at) - now;
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(wait));
}

bool pause_until(std::chrono::steady_clock::time_point until, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  // The predicate is never true, so a spurious wake-up does not end the wait early.
  never.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

std::string pause_text(milliseconds pause) {
  const auto ms = pause.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  // Rounds to the nearest second: 10499 ms gives "10 s", 10500 ms "11 s".
  if (ms >= 10'000) return std::to_string((ms + 500) / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string whole_seconds_text(milliseconds duration) {
  return std::to_string((duration.count() + 999) / 1000) + " s";
}

std::string past_time_out(const std::string& what, milliseconds requested, milliseconds limit) {
  return what + " and asked to come back in " + whole_seconds_text(requested) +
         ", past the network time-out of " + whole_seconds_text(limit);
}

}  // namespace fetchwell
