#include "download/download.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/guarded.h"
#include "core/log.h"
#include "core/system_error.h"
#include "download/liveness.h"
#include "download/prefix_digest.h"
#include "download/validator.h"
#include "net/http_request.h"
#include "net/http_status.h"
#include "net/sign_in_page.h"

namespace fetchwell {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Larger pieces per receive mean fewer writes, byte-count messages and wake-ups per archive.
constexpr long kReceiveBuffer = 512 * 1024;
// Byte counts go out once this many bytes or this much time has gathered since the last.
constexpr std::uint64_t kCountBatch = 256 * 1024;
constexpr milliseconds kCountInterval{50};
constexpr char kChannelClosed[] = "failed to send the byte count: the channel is closed";

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// A whole unsigned decimal number, or nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The host's name for the content it answered with: a strong ETag, else its Last-Modified (a
// weak ETag cannot vouch for byte ranges); "" for none, or for one that could not go out as a
// header again.
std::string validator_of(const HeaderMap& headers) {
  if (auto etag = headers.find("etag"); etag != headers.end() && !etag->second.starts_with("W/") &&
                                        is_valid_validator(etag->second)) {
    return etag->second;
  }
  if (auto modified = headers.find("last-modified");
      modified != headers.end() && is_valid_validator(modified->second)) {
    return modified->second;
  }
  return "";
}

std::string describe(const std::optional<PartRange>& range) {
  if (!range) return "the whole archive";
  return "part " + std::to_string(range->first) + "-" + std::to_string(range->last);
}

// What went wrong with one request, and whether asking again later may go better.
struct Trouble {
  Error error;
  bool transient = false;
  // The host turned the connection away (refused it, or answered 503 or 429 with no pause of its
  // own): perhaps it allows fewer connections than we opened.
  bool turned_away = false;
  std::optional<milliseconds> requested;  // the pause the host asked for (Retry-After)
  long status = 0;                        // the host's answer, when it gave one
};

// Trouble that waiting cannot end.
Trouble lasting(Error error) { return Trouble{std::move(error), false, false, std::nullopt}; }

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
      trouble.requested = requested_pause(after->second, std::chrono::system_clock::now());
    }
    trouble.turned_away = !trouble.requested;
  }
  return trouble;
}

// The state the connections of one download share.
struct Fill {
  Fill(const HttpClient& client, ArchiveFile& file, const DownloadSettings& settings)
      : client(client),
        file(file),
        settings(settings),
        host(host_of(file.url())),
        liveness(settings.speed_floor) {}

  const HttpClient& client;
  ArchiveFile& file;
  const DownloadSettings& settings;
  std::string host;
  std::uint64_t total = 0;  // the archive's size as the host gives it; 0 when it gives none
  std::uint64_t size_limit = 0;
  std::string validator;  // sent as If-Range with every ranged request
  PrefixDigest* digest = nullptr;
  // Opens the file and starts its digest, once the first answer is found to be the archive: a
  // host that has no such archive leaves no file behind.
  std::function<Result<void>()> ready;
  // A 200 to an If-Range came with another size than ours: the file did change.
  std::atomic<bool> other_size{false};
  // The validator a 200 to an If-Range of the same size came with.
  std::mutex seen_mutex;
  std::string seen_validator;
  // The last sign of life: bytes written at no less than the speed floor, or a connection the
  // host's limit let us have at last.
  Liveness liveness;

  void heard() { liveness.heard(); }
  Clock::time_point deadline() const { return liveness.last() + settings.outage_limit; }
  HostConnections& hosts() const { return *settings.hosts; }
  const std::string& url() const { return file.url(); }
};

// Writes the whole chunk at `offset` and tells the file's digest.
Result<void> write_at(Fill& fill, std::uint64_t offset, std::string_view chunk) {
  auto written = fill.file.write(offset, chunk);
  if (written) fill.liveness.arrived(chunk.size());
  if (written && fill.digest) fill.digest->written(offset, chunk.size());
  return written;
}

Error interrupted(const std::string& url) {
  return fail("the download of " + url + " was interrupted", FailureKind::interrupted);
}

// After trouble that waiting may end: the pause before asking again, or, when the archive has
// been silent for the outage limit (or the host asks for a pause that would take it past that),
// the error that ends the download. Logged, for a support desk to read.
Result<milliseconds> pause_before_asking_again(Fill& fill, Backoff& backoff, const Trouble& trouble,
                                               PartRange asked) {
  const auto now = Clock::now();
  const milliseconds limit = fill.settings.outage_limit;
  if (trouble.requested) {
    // Nobody waits on the host past the outage limit, whatever it asked for.
    const auto requested =
        std::min({*trouble.requested, fill.settings.backoff.max_requested, limit});
    fill.hosts().hold_off(fill.host, now + requested);
  }
  const auto deadline = fill.deadline();
  if (now >= deadline) {
    return fail("no byte of " + fill.url() + " arrived for " + pause_text(limit) + ": " +
                    trouble.error.text,
                trouble.error.kind);
  }
  milliseconds pause = backoff.next(trouble.requested);
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
  if (pause > left) {
    // A pause the host asks for that would end past the outage limit is not waited out at all.
    if (trouble.requested && *trouble.requested > left) {
      // Named by the host's own answer to the request.
      const std::string answer = fill.url() + " answered " + status_text(trouble.status);
      return fail(past_time_out(answer, *trouble.requested, limit), trouble.error.kind);
    }
    pause = left;
  }
  log::get(log::kDownload)
      ->info("{} bytes {}-{}: {}; asking again in {}", log::escaped(fill.url()), asked.first,
             asked.last, log::escaped(trouble.error.text), pause_text(pause));
  if (trouble.requested && fill.settings.on_wait) fill.settings.on_wait(pause);
  return pause;
}

// A Content-Range of "bytes {first}-{last}/{size or *}".
struct ContentRange {
  PartRange range;
  std::optional<std::uint64_t> size;  // nothing for "*"
};

std::optional<ContentRange> parse_content_range(const HeaderMap& headers) {
  const auto found = headers.find("content-range");
  if (found == headers.end()) return std::nullopt;
  std::string_view text = found->second;
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = parse_decimal(text.substr(0, dash));
  const auto last = parse_decimal(text.substr(dash + 1, slash - dash - 1));
  const std::string_view size = text.substr(slash + 1);
  const auto total = parse_decimal(size);
  if (!first || !last || *last < *first || (!total && size != "*")) return std::nullopt;
  return ContentRange{PartRange{*first, *last}, total};
}

// How a Content-Range answers the range that was asked for.
enum class RangeAnswer { kMatches, kOtherSize, kOther };

// Whether the Content-Range names exactly the range that was asked for, of a file of `total`
// bytes; the range asked for of a file of another size means another file.
RangeAnswer content_range(const HeaderMap& headers, PartRange range, std::uint64_t total) {
  const auto answer = parse_content_range(headers);
  if (!answer || answer->range != range) return RangeAnswer::kOther;
  if (!answer->size || *answer->size == total) return RangeAnswer::kMatches;
  return RangeAnswer::kOtherSize;
}

enum class Verdict { kAccept, kNotHonoured, kChanged, kBadStatus };

// Whether a response to a part request carries what was asked for. A ranged part takes only a
// 206 with its own Content-Range; a 200 is the archive itself, which is what the part wants only
// when its range is the whole archive. A 200 to an If-Range that names another version of the
// file than ours, or our range of a file of another size, says the file changed. A plain request
// takes any success.
Verdict judge(long status, const HeaderMap& headers, const std::optional<PartRange>& range,
              const Fill& fill) {
  if (!is_success(status)) return Verdict::kBadStatus;
  if (!range) return Verdict::kAccept;
  if (status == 206) {
    switch (content_range(headers, *range, fill.total)) {
      case RangeAnswer::kMatches:
        return Verdict::kAccept;
      case RangeAnswer::kOtherSize:
        return Verdict::kChanged;
      case RangeAnswer::kOther:
        return Verdict::kNotHonoured;
    }
  }
  if (status == 200 && range->first == 0 && range->last + 1 == fill.total) return Verdict::kAccept;
  if (status == 200 && !fill.validator.empty() && validator_of(headers) != fill.validator) {
    return Verdict::kChanged;
  }
  return Verdict::kNotHonoured;
}

// How one request for a piece ended.
enum class PartStatus {
  kComplete,          // every byte asked for is in the file
  kRangeNotHonoured,  // the host answered with something other than the range; nothing written
  kChanged,           // the file changed on the host; nothing written
  kFailed,
};

struct PartOutcome {
  PartStatus status = PartStatus::kComplete;
  std::uint64_t next = 0;  // the first byte of the piece not in the file
  Trouble trouble;         // when it failed
};

PartOutcome failed(std::uint64_t next, Trouble trouble) {
  return PartOutcome{PartStatus::kFailed, next, std::move(trouble)};
}

// Passes the byte counts of a request on in batches: every message wakes the forwarding loop and,
// through it, the progress reporter, and neither needs to hear of every chunk.
class BatchedCounts {
 public:
  explicit BatchedCounts(const Sender<std::uint64_t>& counts) : counts_(counts) {}

  // Counts `bytes` that are in the file; false when a batch was due and the channel is closed.
  bool add(std::uint64_t bytes) {
    unsent_ += bytes;
    const auto now = Clock::now();
    if (unsent_ < kCountBatch && now - sent_at_ < kCountInterval) return true;
    sent_at_ = now;
    return flush();
  }

  // Sends what has gathered; false when the channel is closed.
  bool flush() { return unsent_ == 0 || counts_.send(std::exchange(unsent_, 0)); }

 private:
  const Sender<std::uint64_t>& counts_;
  std::uint64_t unsent_ = 0;
  Clock::time_point sent_at_ = Clock::now();
};

// Decides, at the first byte of an answer's body (or at its end, for an empty one), whether the
// answer carries what was asked for; it may narrow `range` to what the answer covers. An error
// ends the request.
using Judge = std::function<Result<Verdict>(long status, const HeaderMap& headers,
                                            std::optional<PartRange>& range)>;

// The judge of a piece whose archive's size and validator are known.
Judge piece_judge(const Fill& fill) {
  return [&fill](long status, const HeaderMap& headers,
                 std::optional<PartRange>& range) -> Result<Verdict> {
    return judge(status, headers, range, fill);
  };
}

// One request on `request`'s connection into the file: the bytes of `range`, or with no range
// the whole body of a plain request from offset 0. The lengths of the chunks written are sent on
// `counts` in batches of 256 KiB or 50 ms, and what is left when the request ends.
PartOutcome download_part(Request& request, Fill& fill, const Sender<std::uint64_t>& counts,
                          std::optional<PartRange> range, HostConnections::Slot& slot,
                          const Judge& judge_answer) {
  const auto logger = log::get(log::kDownload);
  const std::string& url = request.url();
  if (range) {
    logger->debug("start download {} part: {} {}", log::escaped(url), range->first, range->last);
  } else {
    logger->debug("start download {} in one request", log::escaped(url));
  }

  request.set_receive_buffer(kReceiveBuffer);
  // A one-byte archive is asked for without a range.
  const bool ranged = range && range->last != 0;
  if (ranged) request.set_range(range->first, range->last);
  request.set_header("If-Range", ranged ? fill.validator : "");

  const std::uint64_t start = range ? range->first : 0;
  std::uint64_t position = start;
  std::optional<Verdict> verdict;
  std::optional<Error> failure;
  BatchedCounts batch(counts);
  // The answer's verdict, or the error that ends the request; once. `first_bytes` opens its body.
  const auto decide = [&](long code, std::string_view first_bytes) {
    // A sign-in page in the archive's place is never its bytes. Only the archive's own start is
    // looked at: its inside may hold anything.
    if (is_sign_in_answer(code, request.headers(), start == 0 ? first_bytes : "")) {
      failure = sign_in_failure(request, "an archive");
      verdict = Verdict::kBadStatus;
      return;
    }
    auto decided = judge_answer(code, request.headers(), range);
    if (!decided) {
      failure = decided.failure();
      verdict = Verdict::kBadStatus;
      return;
    }
    verdict = decided.value();
    if (*verdict == Verdict::kAccept) slot.serving(true);
  };
  auto status = request.perform([&](std::string_view chunk) {
    if (!verdict) decide(request.status(), chunk);
    if (failure || *verdict != Verdict::kAccept) return false;
    // Never past the part's last offset: those bytes belong to another part.
    if (range && chunk.size() > range->last + 1 - position) {
      failure = fail("the host sent more than " + describe(range) + " of " + url,
                     FailureKind::host_error);
      return false;
    }
    // Never past the size the feed states: a host must not be able to fill the disk. A larger
    // file is not the one the feed names.
    if (chunk.size() > fill.size_limit - position) {
      failure = fail(
          url + " sent more than the " + std::to_string(fill.size_limit) + " bytes the feed states",
          FailureKind::damaged);
      return false;
    }
    if (auto written = write_at(fill, position, chunk); !written) {
      failure = written.failure();
      return false;
    }
    position += chunk.size();
    if (!batch.add(chunk.size())) {
      failure = fail(kChannelClosed);
      return false;
    }
    return true;
  });
  // Whatever was written is counted, also when the request failed.
  const bool counted = batch.flush();
  if (failure) return failed(position, lasting(*failure));
  if (!status) return failed(position, trouble_of(request, status.failure()));
  if (!counted) return failed(position, lasting(fail(kChannelClosed)));
  if (!verdict) decide(status.value(), "");
  if (failure) return failed(position, lasting(*failure));
  if (*verdict == Verdict::kBadStatus) {
    const long code = status.value();
    return failed(position, trouble_of_status(code, request.headers(),
                                              fail(url + " answered " + status_text(code) +
                                                       " for " + describe(range),
                                                   FailureKind::host_error)));
  }
  if (*verdict == Verdict::kNotHonoured) {
    return PartOutcome{PartStatus::kRangeNotHonoured, start, {}};
  }
  if (*verdict == Verdict::kChanged) {
    const auto length = request.headers().find("content-length");
    if (status.value() != 200 || length == request.headers().end() ||
        parse_decimal(length->second) != fill.total) {
      fill.other_size = true;
    } else {
      std::lock_guard lock(fill.seen_mutex);
      fill.seen_validator = validator_of(request.headers());
    }
    return PartOutcome{PartStatus::kChanged, start, {}};
  }
  if (range && position != range->last + 1) {
    // A body that ends short is a connection that broke: the rest may come later.
    return failed(position, Trouble{fail(describe(range) + " of " + url + " ended after " +
                                             std::to_string(position - start) + " bytes",
                                         FailureKind::unreachable),
                                    true, false, std::nullopt});
  }
  if (range) {
    logger->debug("end download {} part: {}-{}", log::escaped(url), range->first, range->last);
  } else {
    logger->debug("end download {} in one request", log::escaped(url));
  }
  return PartOutcome{PartStatus::kComplete, position, {}};
}

// Hands out the missing pieces in file order to whichever connection frees up first. A piece
// that a connection had to give up goes back in its place and is handed out next. A connection
// that finds nothing to take waits while others still hold pieces, since one of them may come
// back; the queue ends when nothing is left and nobody holds a piece, or when it is stopped.
class PieceQueue {
 public:
  // `held` pieces are out already (the probe's).
  PieceQueue(std::vector<PartRange> pieces, std::size_t held)
      : pieces_(pieces.begin(), pieces.end()), held_(held) {}

  std::optional<PartRange> next(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [&] { return stopped_ || !pieces_.empty() || held_ == 0; });
    if (stopped_ || pieces_.empty()) return std::nullopt;
    const PartRange piece = pieces_.front();
    pieces_.pop_front();
    ++held_;
    return piece;
  }

  // A piece handed out is done with (complete, or the download ends).
  void done() {
    std::lock_guard lock(mutex_);
    --held_;
    changed_.notify_all();
  }

  // What is left of a piece handed out goes back, to be handed out next in file order.
  void put_back(PartRange rest) {
    std::lock_guard lock(mutex_);
    --held_;
    const auto at = std::find_if(pieces_.begin(), pieces_.end(),
                                 [&](const PartRange& piece) { return piece.first > rest.first; });
    pieces_.insert(at, rest);
    changed_.notify_all();
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<PartRange> pieces_;
  std::size_t held_ = 0;
  bool stopped_ = false;
};

// How one connection's share ended, at the file offset its trouble concerns.
struct ConnectionEnd {
  std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
  PartStatus status = PartStatus::kComplete;
  Error error;
};

// A request on the host's kept connection when it has one, else on a new one.
std::unique_ptr<Request> open_request(const Fill& fill, HostConnections::Slot& slot) {
  return std::make_unique<Request>(fill.client, fill.url(), slot.take_connection());
}

// A piece already asked for, and how it went: the probe's, which its connection goes on from.
struct AskedPiece {
  PartRange piece;
  PartOutcome outcome;
};

// Where a connection starts: from nothing, or on the probe's connection after its piece.
struct ConnectionStart {
  std::optional<HostConnections::Slot> slot;
  std::unique_ptr<Request> request;
  std::optional<AskedPiece> asked;
};

// One connection's share of a download: piece after piece from the queue on the same connection.
// A piece that breaks off is asked for again from its first missing byte on a fresh connection
// after a pause; one the host turned away while it serves others of ours goes back to the queue
// after that pause, and this connection waits for the host's lowered limit. Trouble waiting cannot
// end, or the outage limit, stops the queue: the other connections finish the pieces they hold.
// A connection that ends well goes back to the host for its next request, whoever makes it.
ConnectionEnd run_connection(Fill& fill, PieceQueue& queue, const Sender<std::uint64_t>& counts,
                             ConnectionStart start = {}) {
  const std::stop_token& stop = fill.client.stop;
  Backoff backoff(fill.settings.backoff);
  std::optional<HostConnections::Slot> slot = std::move(start.slot);
  std::unique_ptr<Request> request = std::move(start.request);
  std::optional<AskedPiece> asked = std::move(start.asked);
  std::optional<PartRange> held;  // what is left of a broken piece, asked for again next
  const auto give_up = [&](PartRange piece, PartStatus status, Error error) {
    queue.done();
    queue.stop();
    return ConnectionEnd{piece.first, status, std::move(error)};
  };
  const auto finish = [&] {
    if (slot && request) slot->keep_connection(request->take_handle());
    return ConnectionEnd{};
  };
  while (true) {
    PartRange piece;
    PartOutcome outcome;
    if (asked) {
      piece = asked->piece;
      outcome = std::move(asked->outcome);
      asked.reset();
    } else {
      if (!slot) {
        bool waited = false;
        slot = fill.hosts().acquire(fill.host, stop, &waited);
        if (!slot) {
          if (held) return give_up(*held, PartStatus::kFailed, interrupted(fill.url()));
          return ConnectionEnd{};
        }
        if (waited) fill.heard();
      }
      std::optional<PartRange> next = held ? held : queue.next(stop);
      held.reset();
      if (!next) return finish();
      piece = *next;
      if (!fill.hosts().wait_for_host(fill.host, stop)) {
        return give_up(piece, PartStatus::kFailed, interrupted(fill.url()));
      }
      if (!request) request = open_request(fill, *slot);
      outcome = download_part(*request, fill, counts, piece, *slot, piece_judge(fill));
    }
    if (outcome.status == PartStatus::kComplete) {
      queue.done();
      backoff.progressed();
      continue;
    }
    if (outcome.status != PartStatus::kFailed) return give_up(piece, outcome.status, Error{});
    if (outcome.next > piece.first) backoff.progressed();
    const PartRange rest{outcome.next, piece.last};
    if (!outcome.trouble.transient) {
      return give_up(rest, PartStatus::kFailed, std::move(outcome.trouble.error));
    }
    request.reset();  // the next request goes on a fresh connection
    slot->serving(false);
    auto pause = pause_before_asking_again(fill, backoff, outcome.trouble, rest);
    if (!pause) return give_up(rest, PartStatus::kFailed, pause.failure());
    if (!pause_until(Clock::now() + pause.value(), stop)) {
      return give_up(rest, PartStatus::kFailed, interrupted(fill.url()));
    }
    // Turned away while the host went on serving others of ours (the pause gave them time to
    // show it): that is as many as it takes.
    if (outcome.trouble.turned_away && fill.hosts().turned_away(*slot)) {
      queue.put_back(rest);
      slot.reset();
      continue;
    }
    held = rest;
  }
}

// The first request of a download: the first piece of the plan for the stated size, or, for a
// stated size of at most one byte, the archive in a plain request.
std::optional<PartRange> first_piece(std::uint64_t stated) {
  if (stated <= 1) return std::nullopt;
  return plan_parts(stated).pieces.front();
}

// What the probe's answer was.
enum class ProbeAnswer {
  kPiece,  // the first piece (206): the size and the validator are known, the rest goes by ranges
  kWhole,  // the archive itself (200), read to its end: the host ignores ranges
  kOther,  // a range other than the one asked for: nothing of it was written
};

struct ProbeEnd {
  ProbeAnswer answer = ProbeAnswer::kWhole;
  ConnectionStart connection;  // for a piece: its connection, and how the piece went
};

// What the probe's answer says of the archive: a 206 for the first piece names its size; any
// other success is the archive whole. Sets the size (0 when a whole archive gives none) and the
// validator, and narrows the range to the archive's end.
Verdict judge_probe(long status, const HeaderMap& headers, std::optional<PartRange>& range,
                    Fill& fill, bool& whole) {
  if (!is_success(status)) return Verdict::kBadStatus;
  // A host whose backends name the same bytes apart gets no If-Range: the digest judges.
  fill.validator =
      fill.settings.validators->unreliable(fill.host) ? std::string() : validator_of(headers);
  if (status == 206 && range) {
    const auto answer = parse_content_range(headers);
    if (!answer || !answer->size || *answer->size == 0 || answer->range.first != 0 ||
        answer->range.last != std::min(range->last, *answer->size - 1)) {
      return Verdict::kNotHonoured;
    }
    fill.total = *answer->size;
    range->last = answer->range.last;
    return Verdict::kAccept;
  }
  whole = true;
  range.reset();
  const auto length = headers.find("content-length");
  fill.total = length == headers.end() ? 0 : parse_decimal(length->second).value_or(0);
  return Verdict::kAccept;
}

// The probe is the first piece: its answer gives the archive's size, its validator and the
// piece's bytes at once, and `pieces` starts the other connections the moment that answer is
// accepted, while its body still arrives. A host that answers 200 sends the archive whole,
// which is read to its end: what such a host sends cannot be resumed, so trouble in its body
// ends the download. Trouble before an answer is accepted is waited out as a piece's is.
Result<ProbeEnd> probe(Fill& fill, const Sender<std::uint64_t>& counts,
                       const std::function<void(PartRange)>& pieces) {
  const auto logger = log::get(log::kDownload);
  const std::stop_token& stop = fill.client.stop;
  Backoff backoff(fill.settings.backoff);
  const std::optional<PartRange> asked = first_piece(fill.size_limit);
  const PartRange whole_range{0, fill.size_limit == 0 ? 0 : fill.size_limit - 1};
  while (true) {
    bool waited = false;
    auto slot = fill.hosts().acquire(fill.host, stop, &waited);
    if (!slot || !fill.hosts().wait_for_host(fill.host, stop)) return interrupted(fill.url());
    if (waited) fill.heard();
    auto request = open_request(fill, *slot);
    bool accepted = false;
    bool whole = false;
    PartRange taken = asked.value_or(whole_range);
    const Judge judge_answer = [&](long status, const HeaderMap& headers,
                                   std::optional<PartRange>& range) -> Result<Verdict> {
      const Verdict verdict = judge_probe(status, headers, range, fill, whole);
      if (verdict != Verdict::kAccept) return verdict;
      if (fill.total > fill.size_limit) {
        return fail(fill.url() + " announces " + std::to_string(fill.total) +
                        " bytes, more than the " + std::to_string(fill.size_limit) +
                        " bytes the feed states",
                    FailureKind::damaged);
      }
      if (auto ready = fill.ready(); !ready) return ready.failure();
      fill.file.set_validator(fill.validator);
      accepted = true;
      if (range) taken = *range;
      if (!whole) pieces(taken);
      return verdict;
    };
    PartOutcome outcome = download_part(*request, fill, counts, asked, *slot, judge_answer);
    if (accepted && !whole) {
      return ProbeEnd{ProbeAnswer::kPiece, ConnectionStart{std::move(slot), std::move(request),
                                                           AskedPiece{taken, std::move(outcome)}}};
    }
    if (outcome.status == PartStatus::kComplete ||
        outcome.status == PartStatus::kRangeNotHonoured) {
      slot->keep_connection(request->take_handle());
      return ProbeEnd{
          outcome.status == PartStatus::kComplete ? ProbeAnswer::kWhole : ProbeAnswer::kOther, {}};
    }
    Trouble& trouble = outcome.trouble;
    if (accepted) return trouble.error;
    if (const long status = request->status(); request->responded() && !is_success(status)) {
      logger->warn("{} answered {}", log::escaped(fill.url()), status_text(status));
      trouble.error = fail("download error: " + fill.url() + " answered " + status_text(status),
                           FailureKind::host_error);
    }
    if (!trouble.transient) return trouble.error;
    request.reset();  // the next request goes on a fresh connection
    auto pause = pause_before_asking_again(fill, backoff, trouble, taken);
    if (!pause) return pause.failure();
    if (!pause_until(Clock::now() + pause.value(), stop)) return interrupted(fill.url());
    // Turned away while the host serves others of ours: this connection waits for one of theirs.
    if (trouble.turned_away) fill.hosts().turned_away(*slot);
  }
}

// The archive's name as the host gives it now, with its size: its last byte asked for under our
// validator. A 206 names it ours still; a 200 (its body left unread) names it its own way.
// Nothing when the host does not answer so.
std::optional<std::pair<std::string, std::uint64_t>> current_name(Fill& fill) {
  if (fill.total == 0) return std::nullopt;
  auto slot = fill.hosts().acquire(fill.host, fill.client.stop);
  if (!slot || !fill.hosts().wait_for_host(fill.host, fill.client.stop)) return std::nullopt;
  Request request(fill.client, fill.url());
  request.set_range(fill.total - 1, fill.total - 1);
  request.set_header("If-Range", fill.validator);
  auto status = request.perform([](std::string_view) { return false; });
  if (!status) return std::nullopt;
  if (status.value() == 206) {
    const auto answer = parse_content_range(request.headers());
    if (!answer || !answer->size) return std::nullopt;
    return std::pair{fill.validator, *answer->size};
  }
  const auto length = request.headers().find("content-length");
  if (status.value() != 200 || length == request.headers().end()) return std::nullopt;
  const auto size = parse_decimal(length->second);
  if (!size) return std::nullopt;
  return std::pair{validator_of(request.headers()), *size};
}

// After the whole archive came, of the same size, under `seen` instead of our validator: asks
// for its name again, twice if need be, so that two backends taking turns show themselves. A
// name other than `seen` means backends that name the same bytes apart; `seen` both times (or
// another size, or no answer), a new file.
bool names_apart(Fill& fill, const std::string& seen) {
  for (int i = 0; i < 2; ++i) {
    const auto named = current_name(fill);
    if (!named || named->second != fill.total) return false;
    if (named->first != seen) return true;
  }
  return false;
}

// The archive in one plain request from offset 0, for a host that gives no size or ignores
// ranges: what such a host sends cannot be resumed, so trouble here ends the download.
Result<void> download_whole(Fill& fill, const Sender<std::uint64_t>& counts) {
  auto slot = fill.hosts().acquire(fill.host, fill.client.stop);
  if (!slot || !fill.hosts().wait_for_host(fill.host, fill.client.stop)) {
    return interrupted(fill.url());
  }
  auto request = open_request(fill, *slot);
  const Judge judge_answer = [&](long status, const HeaderMap& headers,
                                 std::optional<PartRange>& range) -> Result<Verdict> {
    const Verdict verdict = judge(status, headers, range, fill);
    if (verdict != Verdict::kAccept) return verdict;
    if (auto ready = fill.ready(); !ready) return ready.failure();
    return verdict;
  };
  const PartOutcome outcome =
      download_part(*request, fill, counts, std::nullopt, *slot, judge_answer);
  if (outcome.status == PartStatus::kFailed) return outcome.trouble.error;
  slot->keep_connection(request->take_handle());
  return {};
}

// How the file task ended when it did not fail.
enum class FillEnd { kFilled, kChanged };

// The file task: fills the file with the pieces still missing over up to kMaxParts connections,
// or with one plain request when the host ignores ranges, hashing it by `kind` while it fills.
// Without bytes in place the probe asks for the first piece, and the other connections start
// once its answer gives the size; with bytes in place the size is the stated one and every
// connection starts at once. `digest` gets the digest ("" without `kind` or when the file could
// not be read back).
Result<FillEnd> fill_file(Fill& fill, Sender<std::uint64_t> counts, std::optional<DigestKind> kind,
                          bool probe_first, std::string& digest_out) {
  const auto logger = log::get(log::kDownload);
  const auto log_plan = [&](const PartPlan& plan) {
    logger->debug("{} total_size is: {}, parts is: {}, part_size is: {}", log::escaped(fill.url()),
                  fill.total, plan.parts, plan.part_size);
    if (plan.pieces.size() > plan.parts) {
      logger->debug("{} comes in {} pieces, in file order", log::escaped(fill.url()),
                    plan.pieces.size());
    }
  };

  std::optional<PrefixDigest> digest;
  fill.ready = [&]() -> Result<void> {
    if (!fill.file.is_open()) {
      if (auto opened = fill.file.open(); !opened) return opened.failure();
    }
    if (kind && !digest) {
      digest.emplace(fill.file.fd(), *kind);
      fill.digest = &*digest;
      for (const PartRange& range : fill.file.present().ranges()) {
        digest->written(range.first, range.last + 1 - range.first);
      }
    }
    return {};
  };
  // The file is complete: what is left of the digest is the part not yet contiguous.
  const auto finished = [&]() -> Result<FillEnd> {
    if (digest) {
      auto digested = digest->finish();
      if (digested) {
        digest_out = digested.value();
      } else {
        logger->debug("no digest of {}: {}", log::quoted(fill.file.path().string()),
                      digested.error());
      }
    }
    return FillEnd::kFilled;
  };
  const auto whole = [&]() -> Result<FillEnd> {
    auto filled = download_whole(fill, counts);
    if (!filled) return filled.failure();
    return finished();
  };

  // The connections, started at once or by the probe's answer: as many as the plan has parts,
  // pieces to take and the host allows, the probe's own among them.
  std::optional<PieceQueue> queue;
  std::vector<ConnectionEnd> ends;
  std::vector<std::jthread> threads;
  const auto connection_ended = [&](std::size_t i, Result<ConnectionEnd> end) {
    if (end) {
      ends[i] = std::move(end.value());
    } else {
      ends[i] = ConnectionEnd{0, PartStatus::kFailed, end.failure()};
      queue->stop();
    }
  };
  const auto start_connections = [&](std::optional<PartRange> probed) {
    const PartPlan plan = plan_parts(fill.total);
    log_plan(plan);
    ByteRanges taken = fill.file.present();
    if (probed) taken.add(probed->first, probed->last + 1 - probed->first);
    std::vector<PartRange> missing;
    for (const PartRange& piece : plan.pieces) {
      for (const PartRange& gap : taken.missing(piece)) missing.push_back(gap);
    }
    const std::size_t own = probed ? 1 : 0;
    std::size_t connections = std::min<std::size_t>(plan.parts, missing.size() + own);
    if (auto limit = fill.hosts().limit(fill.host)) {
      connections = std::min(connections, std::max<std::size_t>(*limit, 1));
    }
    connections = std::max(connections, own);
    queue.emplace(std::move(missing), own);
    ends.resize(connections);
    for (std::size_t i = own; i < connections; ++i) {
      try {
        threads.emplace_back([&, i, sender = counts]() mutable {
          Sender<std::uint64_t> mine = std::move(sender);
          connection_ended(i, guarded<ConnectionEnd>("part task", [&]() -> Result<ConnectionEnd> {
                             return run_connection(fill, *queue, mine);
                           }));
        });
      } catch (const std::system_error& e) {
        // Called from inside a transfer, nothing may be thrown: the download ends instead.
        connection_ended(i, fail(std::string("failed to start a part task: ") + e.what()));
        break;
      }
    }
  };

  if (!probe_first) {
    if (auto ready = fill.ready(); !ready) return ready.failure();
    // Without a size there is nothing to split: the archive comes in one plain request.
    if (fill.total == 0) {
      log_plan(PartPlan{1, 0, {}});
      return whole();
    }
    start_connections(std::nullopt);
  } else {
    auto probed = probe(fill, counts, [&](PartRange first) { start_connections(first); });
    if (!probed) return probed.failure();
    if (probed->answer == ProbeAnswer::kWhole) {
      log_plan(PartPlan{1, fill.total, {}});
      return finished();
    }
    if (probed->answer == ProbeAnswer::kOther) {
      log_plan(PartPlan{1, fill.total, {}});
      logger->info("{} ignores byte ranges, downloading it in one request",
                   log::escaped(fill.url()));
      return whole();
    }
    // The probe's connection goes on with the pieces, as one of the others.
    connection_ended(0, guarded<ConnectionEnd>("part task", [&]() -> Result<ConnectionEnd> {
                       return run_connection(fill, *queue, counts, std::move(probed->connection));
                     }));
  }
  threads.clear();  // every connection has ended here

  // The first failure in file order wins.
  const ConnectionEnd* failure = nullptr;
  bool ranges_ignored = false;
  bool changed = false;
  for (const auto& end : ends) {
    if (end.status == PartStatus::kFailed && (failure == nullptr || end.first < failure->first)) {
      failure = &end;
    }
    ranges_ignored |= end.status == PartStatus::kRangeNotHonoured;
    changed |= end.status == PartStatus::kChanged;
  }
  if (failure != nullptr) return failure->error;
  // Connections asked to stop end without a failure of their own, pieces left behind.
  if (fill.client.stop.stop_requested()) return interrupted(fill.url());
  if (changed) return FillEnd::kChanged;
  if (!ranges_ignored) return finished();

  // The host sent something other than the ranges asked for (nothing of it was written, but
  // other parts may have written theirs): fetch the archive in one plain request instead.
  logger->info("{} ignores byte ranges, downloading it in one request", log::escaped(fill.url()));
  if (digest) digest->restart();
  if (auto emptied = fill.file.start_over(); !emptied) return emptied.failure();
  return whole();
}

}  // namespace

PartPlan plan_parts(std::uint64_t total) {
  if (total <= kSinglePartLimit) return PartPlan{1, total, {PartRange{0, total - 1}}};
  const std::uint64_t count = std::min(ceil_div(total, kPartUnit), kMaxParts);
  PartPlan plan{count, ceil_div(total, count), {}};
  for (std::uint64_t first = 0; first < total;) {
    const std::uint64_t left = total - first;
    std::uint64_t piece = std::min(left, std::clamp(ceil_div(left, count), kMinPiece, kMaxPiece));
    // A remnant smaller than a piece rides with the one before it.
    if (left - piece < kMinPiece) piece = left;
    plan.pieces.push_back(PartRange{first, first + piece - 1});
    first += piece;
  }
  return plan;
}

Result<std::string> get_file_name(const std::string& url) {
  CurlUrl parsed(curl_url());
  // Keep "." and ".." segments as written: resolving them would name a different file.
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    return fail("invalid archive address: " + url, FailureKind::bad_feed);
  }
  char* path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) {
    return fail("invalid archive address: " + url, FailureKind::bad_feed);
  }
  std::string name = path;
  curl_free(path);
  name.erase(0, name.rfind('/') + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  return name;
}

Result<DownloadedFile> download_file(const std::string& name, ArchiveFile& file,
                                     const HttpClient& client,
                                     const Sender<ProgressMessage>& progress,
                                     const DownloadSettings& settings,
                                     std::optional<DigestKind> kind) {
  const std::string& url = file.url();
  if (auto parsed = get_file_name(url); !parsed) return parsed.failure();
  // An empty, "." or ".." name would make the output path the cache folder or its parent.
  const std::string file_name = file.path().filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return fail("no file name in the archive address: " + url, FailureKind::bad_feed);
  }
  const auto logger = log::get(log::kDownload);
  logger->info("start download {} to {}", log::escaped(name), log::quoted(file.path().string()));
  // A file with bytes in place is opened to see whether they are still there; a new one only
  // once the probe's answer is the archive.
  if (!file.present().empty()) {
    if (auto opened = file.open(); !opened) return opened.failure();
  }

  Fill fill(client, file, settings);
  fill.size_limit = file.size_limit();
  // The file ends up in the journal whatever happens to the download.
  const auto closed = [&](Result<DownloadedFile> result) -> Result<DownloadedFile> {
    if (auto saved = file.close(); !saved) logger->warn("{}", log::escaped(saved.error()));
    return result;
  };

  // A file with bytes in place is the archive the feed names, as it was when they arrived: the
  // rest is asked for with If-Range, and the size is the one the feed states.
  bool resumed = !file.present().empty();
  for (int round = 0;; ++round) {
    // Resumed, the size is the stated one and the validator the journal's; else the probe
    // learns both, and names no version of the file.
    fill.total = resumed ? fill.size_limit : 0;
    fill.validator = resumed ? file.validator() : "";

    // A host whose backends name the same bytes apart gets no If-Range: the digest judges.
    if (settings.validators->unreliable(fill.host)) fill.validator.clear();
    fill.other_size = false;

    // Bytes in place count once: a resumed file starts where it stands. Read before the file
    // task starts, which may write at once.
    std::uint64_t so_far = file.present().size();
    auto [counts, receiver] = make_channel<std::uint64_t>(kByteCountCapacity);
    Result<FillEnd> filled = fail("the file task did not run");
    std::string digest;
    std::jthread file_task;
    try {
      file_task = std::jthread([&, counts = std::move(counts)]() mutable {
        Sender<std::uint64_t> mine = std::move(counts);
        filled = guarded<FillEnd>(
            "file task", [&] { return fill_file(fill, std::move(mine), kind, !resumed, digest); });
      });
    } catch (const std::system_error& e) {
      return closed(fail(std::string("failed to start the file task: ") + e.what()));
    }

    // Every attempt tells its bytes in place first, even when they are 0, so that what arrives
    // later is told apart from what was on disk.
    bool sent = progress.send(ProgressMessage{name, so_far});
    while (sent) {
      auto count = receiver.recv();
      if (!count) break;
      so_far += *count;
      sent = progress.send(ProgressMessage{name, so_far});
      if (auto saved = file.save_journal_if_due(); !saved) {
        logger->warn("{}", log::escaped(saved.error()));
      }
    }
    if (!sent) {
      // Closing our end makes the parts' next byte-count send fail, which ends them.
      receiver.close();
      file_task.join();
      return closed(fail("failed to send progress: the progress channel is closed"));
    }
    file_task.join();
    if (!filled) return closed(filled.failure());
    if (filled.value() == FillEnd::kFilled) {
      return closed(DownloadedFile{file.path().string(), std::move(digest)});
    }
    // The whole archive under another validator, of the same size: a new file, or backends that
    // name the same bytes apart. Asked again, backends show themselves by another name; then,
    // or when the host has done it before, its validators are set aside for the installation:
    // what is in place stays, the rest comes by plain ranges, and the digest judges the whole.
    if (!fill.other_size && !fill.validator.empty()) {
      std::string seen;
      {
        std::lock_guard lock(fill.seen_mutex);
        seen = fill.seen_validator;
      }
      if (names_apart(fill, seen) || settings.validators->flipped(fill.host)) {
        settings.validators->distrust(fill.host);
        logger->info(
            "{} names the same archive under changing validators: they are not used for the rest "
            "of the installation, the digest judges",
            log::escaped(url));
        resumed = !file.present().empty();
        continue;
      }
    }
    // The host has another file under the address than the one whose bytes are in place.
    if (round > 0) {
      return closed(
          fail(url + " changed on the host again while it downloaded", FailureKind::host_error));
    }
    logger->info("{} changed on the host{}; starting it over from byte 0", log::escaped(url),
                 fill.validator.empty() ? "" : " (it was " + log::escaped(fill.validator) + ")");
    // The next round tells its count, 0, first.
    if (auto emptied = file.start_over(); !emptied) return closed(emptied.failure());
    resumed = false;
  }
}

}  // namespace fetchwell
