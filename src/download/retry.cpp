/*
 * Sorts a failed request into a Trouble and works out the wait before the next one. The Trouble
 * carries whether waiting may help and which pause the host named; pause_before_asking_again()
 * weighs that pause against the archive's deadline. It does not sleep, and it does not look at
 * `transient`, so the caller has to do both.
 */
#include "download/retry.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/log.h"
#include "net/http_status.h"

namespace fetchwell {

using std::chrono::milliseconds;

Trouble permanent_trouble(Error error) {
  return Trouble{std::move(error), false, false, std::nullopt};
}

Trouble trouble_of(const Request& request, Error error) {
  const RequestFailure failure = request.failure();
  return Trouble{std::move(error),
                 failure == RequestFailure::kRefused || failure == RequestFailure::kTransient,
                 failure == RequestFailure::kRefused, std::nullopt};
}

Trouble trouble_of_status(long status, const HeaderMap& headers, Error error) {
  Trouble trouble{std::move(error), is_transient_status(status), false, std::nullopt, status};
  if (status == 429 || status == 503) {
    if (auto after = headers.find("retry-after"); after != headers.end()) {
      // Measured from the wall clock, since Retry-After may hold a date instead of seconds.
      trouble.requested = requested_pause(after->second, std::chrono::system_clock::now());
    }
    trouble.turned_away = !trouble.requested;
  }
  return trouble;
}

Result<milliseconds> pause_before_asking_again(DownloadState& state, Backoff& backoff,
                                               const Trouble& trouble, PartRange asked) {
  const auto now = Liveness::Clock::now();
  const milliseconds limit = state.settings.outage_limit;
  if (trouble.requested) {
    // Nobody waits on the host past the outage limit, whatever it asked for.
    const auto requested =
        std::min({*trouble.requested, state.settings.backoff.max_requested, limit});
    // Done before the deadline check, so the host is held off even when this call ends in an
    // error.
    state.hosts().hold_off(state.host, now + requested);
  }
  const auto deadline = state.deadline();
  if (now >= deadline) {
    return fail("no byte of " + state.url() + " arrived for " + pause_text(limit) + ": " +
                    trouble.error.text,
                trouble.error.kind);
  }
  milliseconds pause = backoff.next(trouble.requested);
  // Positive or zero here, as the deadline check has passed; a remainder under one millisecond is
  // cut to zero.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
  // With 10 s left, a backoff pause of 16 s is cut to 10 s, which still allows a request at the
  // deadline; a host that asked for 30 s ends the download instead.
  if (pause > left) {
    // A pause the host asks for that would end past the outage limit is not waited out at all.
    if (trouble.requested && *trouble.requested > left) {
      // Named by the host's own answer to the request.
      const std::string answer = state.url() + " answered " + status_text(trouble.status);
      return fail(past_time_out(answer, *trouble.requested, limit), trouble.error.kind);
    }
    pause = left;
  }
  log::get(log::kDownload)
      ->info("{} bytes {}-{}: {}; asking again in {}", log::escaped(state.url()), asked.first,
             asked.last, log::escaped(trouble.error.text), pause_text(pause));
  // Told only of pauses the host asked for, and given the length after any cut.
  if (trouble.requested && state.settings.on_wait) state.settings.on_wait(pause);
  return pause;
}

}  // namespace fetchwell
