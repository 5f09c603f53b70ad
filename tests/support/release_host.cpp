/*
 * Answers HTTP/1.1 requests over loopback sockets with scripted replies, and spoils chosen answers
 * on purpose. Setters store replies and faults under mutex_, and serve calls serve_one on a
 * connection until that returns false. serve_one records the request, copies the settings and
 * picks a reply under one lock, then builds the status, headers and body. The body goes out
 * without the lock held, so a slow answer does not block the setters or other connections. Last,
 * the outcome is written into the request's entry in seen_, which the query methods read.
 */
#include "support/release_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace fetchwell::testing {

namespace {

// Rate changes and pacing take effect only between pieces, so this also bounds how much goes out
// in one burst.
constexpr std::size_t kSendPiece = 64 * 1024;
// Only ever announced as a Content-Length; the send loop stops at kEndlessBreaksOff, long before
// reaching it.
constexpr std::uint64_t kTerabyte = 1ull << 40;
constexpr std::uint64_t kEndlessBreaksOff = 64ull << 20;

struct ParsedRequest {
  std::string target;
  std::optional<std::string> range;
  std::optional<std::string> if_range;
  std::vector<std::string> header_names;
};

// Reads up to the blank line that ends the headers. Returns nothing when the client closes, recv
// fails, the head grows too long or the request line lacks its two spaces; serve_one then ends the
// connection. The client has to wait for its answer before sending another request, because
// everything received here is consumed.
std::optional<ParsedRequest> read_request(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0 || head.size() > 65536) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  ParsedRequest request;
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
  request.target = head.substr(first_space + 1, second_space - first_space - 1);
  std::size_t line_start = head.find("\r\n") + 2;
  while (line_start < head.size()) {
    const auto line_end = head.find("\r\n", line_start);
    const std::string line = head.substr(line_start, line_end - line_start);
    line_start = line_end + 2;
    const auto colon = line.find(':');
    // The blank line at the end of the head has no colon either, so it is passed over here.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // HTTP header names ignore case, so they are lowered before the comparisons below. The lambda
    // takes unsigned char because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
    if (name == "range") request.range = value;
    if (name == "if-range") request.if_range = value;
    request.header_names.push_back(name);
  }
  return request;
}

// "bytes=a-b" or "bytes=a-" → (a, b or the last offset); nothing for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& value,
                                                                   std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  const std::string_view bounds = std::string_view(value).substr(kUnit.size());
  const auto dash = bounds.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t first = 0;
  // Stays in force for an open range: with a size of 1000, "bytes=200-" gives (200, 999).
  std::uint64_t last = size == 0 ? 0 : size - 1;
  // A suffix range such as "bytes=-500" has no digits before the dash, so it fails here and the
  // request is answered as if it had no Range.
  if (std::from_chars(bounds.data(), bounds.data() + dash, first).ec != std::errc()) {
    return std::nullopt;
  }
  if (dash + 1 < bounds.size() &&
      std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), last).ec !=
          std::errc()) {
    return std::nullopt;
  }
  // Only the end is clamped: "bytes=0-4999" of 1000 bytes gives (0, 999). A start past the end is
  // passed on as it is, so that serve_one can answer 416.
  return std::make_pair(first, std::min(last, size == 0 ? 0 : size - 1));
}

// Frames one chunk as its length in hex, CRLF, the bytes, CRLF; a piece of 65536 bytes starts with
// "10000". The piece must not be empty, since a chunk of length 0 ends the body.
std::string chunk_frame(std::string_view piece) {
  char digits[32];
  char* end = std::to_chars(digits, digits + sizeof digits, piece.size(), 16).ptr;
  return std::string(digits, end) + "\r\n" + std::string(piece) + "\r\n";
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// Replaces whatever the path had, including its count of started downloads, so the sequence begins
// again at the first reply. `replies` must not be empty, because lookups clamp to size() - 1.
// Answers already under way hold their own shared_ptr to the old reply.
void ReleaseHost::put(const std::string& path, std::vector<Reply> replies) {
  Served served;
  for (auto& reply : replies)
    served.replies.push_back(std::make_shared<const Reply>(std::move(reply)));
  std::lock_guard lock(mutex_);
  served_[path] = std::move(served);
}

void ReleaseHost::put(const std::string& path, std::string body) {
  put(path, std::vector<Reply>{Reply{200, std::move(body)}});
}

void ReleaseHost::set_fault(HostFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void ReleaseHost::set_part_trouble(std::uint64_t first_offset, PartTrouble trouble) {
  std::lock_guard lock(mutex_);
  trouble_[first_offset] = trouble;
}

std::string ReleaseHost::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
}

std::string ReleaseHost::served(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = served_.find(path);
  if (found == served_.end()) return "";
  const Served& s = found->second;
  // plain_requests is also the index of the next reply, so this looks ahead without moving on.
  // With two replies and three downloads started, min(3, 1) picks the last one.
  return s.replies[std::min(s.plain_requests, s.replies.size() - 1)]->body;
}

std::vector<SeenRequest> ReleaseHost::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<SeenRequest> ReleaseHost::requests_for(const std::string& path) const {
  std::vector<SeenRequest> out;
  // requests() takes the lock and returns a copy, so this method must not lock mutex_ itself: the
  // mutex is not recursive.
  for (auto& request : requests()) {
    if (request.target.substr(0, request.target.find('?')) == path) out.push_back(request);
  }
  return out;
}

void ReleaseHost::set_false_ranges(const std::string& path, int count) {
  std::lock_guard lock(mutex_);
  false_ranges_[path] = count;
}

void ReleaseHost::set_keep_alive(bool keep) {
  std::lock_guard lock(mutex_);
  keep_alive_ = keep;
}

// Read once when a connection opens, so connections already open keep the budget they started
// with.
void ReleaseHost::set_connection_budget(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  connection_budget_ = bytes;
}

void ReleaseHost::set_max_connections(std::size_t connections) {
  std::lock_guard lock(mutex_);
  max_connections_ = connections;
}

// Shares its path, status and Retry-After with set_unavailable, so calling one also changes those
// for a refusal the other has still running.
void ReleaseHost::set_unavailable_for(int requests, int status, std::optional<int> retry_after,
                                      std::string path) {
  std::lock_guard lock(mutex_);
  unavailable_path_ = std::move(path);
  unavailable_requests_ = requests;
  unavailable_status_ = status;
  retry_after_ = retry_after;
}

void ReleaseHost::set_unavailable(std::chrono::milliseconds period, int status,
                                  std::optional<int> retry_after, std::string path) {
  std::lock_guard lock(mutex_);
  unavailable_path_ = std::move(path);
  unavailable_until_ = std::chrono::steady_clock::now() + period;
  unavailable_status_ = status;
  retry_after_ = retry_after;
}

// The turn counter is not reset, so after an earlier rotation the new list may not start with its
// first entry.
void ReleaseHost::set_rotating_etags(std::vector<std::string> etags) {
  std::lock_guard lock(mutex_);
  rotating_etags_ = std::move(etags);
}

void ReleaseHost::set_drip(std::chrono::milliseconds interval, std::string path) {
  std::lock_guard lock(mutex_);
  drip_ = interval;
  drip_path_ = std::move(path);
}

void ReleaseHost::set_rate(std::uint64_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  rate_ = bytes_per_second;
}

void ReleaseHost::set_rate_schedule(std::vector<RateStep> steps) {
  std::lock_guard lock(mutex_);
  schedule_ = std::move(steps);
  schedule_start_ = std::chrono::steady_clock::now();
}

std::optional<std::uint64_t> ReleaseHost::scheduled_rate() const {
  std::lock_guard lock(mutex_);
  if (schedule_.empty()) return std::nullopt;
  const auto into = std::chrono::steady_clock::now() - schedule_start_;
  std::uint64_t rate = schedule_.front().bytes_per_second;
  // The last step that matches wins, so steps must be in ascending order of `from`. Before the
  // first step is due, its rate applies already.
  for (const RateStep& step : schedule_) {
    if (into >= step.from) rate = step.bytes_per_second;
  }
  return rate;
}

// Time and total are taken under one lock, so entries from parallel connections stay in order and
// the total never falls.
void ReleaseHost::log_sent(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  sent_so_far_ += bytes;
  send_log_.push_back({std::chrono::steady_clock::now(), sent_so_far_});
}

std::vector<SentSoFar> ReleaseHost::send_log() const {
  std::lock_guard lock(mutex_);
  return send_log_;
}

int ReleaseHost::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::uint64_t ReleaseHost::body_bytes_sent() const {
  std::lock_guard lock(mutex_);
  std::uint64_t sent = 0;
  for (const auto& request : seen_) sent += request.body_bytes_sent;
  return sent;
}

void ReleaseHost::serve(int fd) {
  int connection = 0;
  std::uint64_t budget = 0;
  {
    std::lock_guard lock(mutex_);
    connection = ++connections_;
    ++open_connections_;
    // Zero means no limit and becomes the largest value, which lets serve_one compare and subtract
    // without a special case.
    budget = connection_budget_ == 0 ? ~0ull : connection_budget_;
  }
  while (serve_one(fd, connection, budget)) {
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mutex_);
  --open_connections_;
}

bool ReleaseHost::serve_one(int fd, int connection, std::uint64_t& budget) {
  const auto request = read_request(fd);
  if (!request) return false;

  std::size_t index = 0;
  std::shared_ptr<const Reply> reply;
  HostFault fault = HostFault::kNone;
  PartTrouble trouble;
  bool keep_alive = false;
  std::uint64_t rate = 0;
  std::chrono::milliseconds drip{0};
  std::optional<int> refusal;  // the status every request gets for now
  std::optional<int> retry_after;
  std::string rotated_etag;  // this request's, when the ETags rotate
  {
    std::lock_guard lock(mutex_);
    // Every request takes a turn, even one that is then refused or not found.
    if (!rotating_etags_.empty()) {
      rotated_etag = rotating_etags_[etag_turn_++ % rotating_etags_.size()];
    }
    // Other connections may append to seen_ meanwhile and move its elements, so the entry is kept
    // by index, not by reference.
    index = seen_.size();
    // Recorded before the answer is decided, so refused requests show up too. Arrival and end draw
    // on the same counter: two requests overlapped if each one's `arrived` is below the other's
    // `ended`.
    seen_.push_back(SeenRequest{request->target, request->range, request->if_range, 0, 0, false,
                                std::chrono::steady_clock::now(), ++events_, 0, connection,
                                request->header_names});
    fault = fault_;
    keep_alive = keep_alive_;
    rate = rate_;
    if (drip_path_.empty() || drip_path_ == request->target.substr(0, request->target.find('?'))) {
      drip = drip_;
    }
    const std::string path = request->target.substr(0, request->target.find('?'));
    const bool for_path = unavailable_path_.empty() || unavailable_path_ == path;
    // Counted refusals come before the timed outage, and that before the connection cap. Only
    // requests for the matching path use up the count.
    if (for_path && unavailable_requests_ > 0) {
      --unavailable_requests_;
      refusal = unavailable_status_;
      retry_after = retry_after_;
    } else if (std::chrono::steady_clock::now() < unavailable_until_ && for_path) {
      refusal = unavailable_status_;
      retry_after = retry_after_;
    } else if (max_connections_ > 0 && open_connections_ > max_connections_) {
      // open_connections_ already includes this connection: with a cap of 2, requests on a third
      // one are refused.
      refusal = 503;
    }
    const auto served = served_.find(path);
    if (served != served_.end()) {
      Served& s = served->second;
      // With replies A and B, the first probe takes index 0 and raises the count to 1, its parts
      // use 1 - 1 = 0, and the next probe moves on to B. This happens under a refusal too, so a
      // refused probe uses up a reply.
      const std::size_t pick = starts_download(request->range, request->if_range)
                                   ? s.plain_requests++
                                   : (s.plain_requests == 0 ? 0 : s.plain_requests - 1);
      reply = s.replies[std::min(pick, s.replies.size() - 1)];
    }
  }

  int status = 200;
  std::string headers;
  std::string owned;  // bodies that are not a slice of the archive
  std::string_view body;
  if (refusal) {
    status = *refusal;
    owned = "try later";
    if (retry_after) headers += "Retry-After: " + std::to_string(*retry_after) + "\r\n";
  } else if (!reply) {
    status = 404;
    owned = "not found";
  } else if (reply->status != 200) {
    status = reply->status;
    owned = "error";
  } else {
    // A view into the shared reply, which `reply` keeps alive even if put replaces the path during
    // sending.
    body = reply->body;
    const std::uint64_t size = reply->body.size();
    const std::string& etag = rotated_etag.empty() ? reply->etag : rotated_etag;
    if (!etag.empty()) headers += "ETag: " + etag + "\r\n";
    if (!reply->last_modified.empty()) {
      headers += "Last-Modified: " + reply->last_modified + "\r\n";
    }
    // A range of another version of the file than the one the client names is no use to it.
    const bool same_file = !request->if_range || *request->if_range == etag ||
                           *request->if_range == reply->last_modified;
    // When If-Range names another version, the Range is dropped and the whole current file goes
    // out with 200.
    const auto range =
        request->range && same_file ? parse_range(*request->range, size) : std::nullopt;
    if (range && fault != HostFault::kIgnoreRange) {
      auto [first, last] = *range;
      if (first >= size) {
        status = 416;
        headers += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        body = {};
      } else {
        std::lock_guard lock(mutex_);
        // Looked up by the start the client asked for, before kWrongRange shifts it.
        if (auto found = trouble_.find(first); found != trouble_.end()) {
          // Copied before the erase below invalidates `found`. The count is lowered in the map,
          // not in the copy: with times = 2 the second request brings it to 0 and removes the
          // entry.
          trouble = found->second;
          if (trouble.times && --*found->second.times <= 0) trouble_.erase(found);
        }
      }
      // A status still at 200 means the range was not refused with 416. With whole_archive it
      // stays 200 and the body stays complete.
      if (status == 200 && !trouble.whole_archive) {
        status = 206;
        if (fault == HostFault::kWrongRange) {
          // Header and bytes shift together: 0-99 becomes 1-100. The answer agrees with itself,
          // and only comparing its Content-Range with the request shows the fault.
          first = std::min(first + 1, size - 1);
          last = std::min(last + 1, size - 1);
        }
        headers += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                   "/" + std::to_string(size) + "\r\n";
        body = body.substr(first, last - first + 1);
        bool lie = false;
        // A range that reaches the last byte is answered truthfully and does not use up the count.
        if (last + 1 < size) {
          std::lock_guard lock(mutex_);
          const std::string path = request->target.substr(0, request->target.find('?'));
          if (auto found = false_ranges_.find(path);
              found != false_ranges_.end() && found->second > 0) {
            --found->second;
            lie = true;
          }
        }
        if (lie) {
          // The reply is const and shared with other requests, so the bytes are inverted in a
          // copy.
          owned = std::string(body);
          for (char& byte : owned) byte = static_cast<char>(~byte);
          body = {};
        }
        // Content-Length is computed later from what is left, so only the Content-Range tells that
        // bytes are missing.
        if (fault == HostFault::kShortRange) body = body.substr(0, body.size() / 2);
        if (fault == HostFault::kLongRange) {
          owned = std::string(body) + std::string(100, 'x');
          body = {};
        }
      }
    }
  }
  // Comes after the last change to `owned`, since changing the string later could leave the view
  // dangling.
  if (!owned.empty()) body = owned;

  // The check for an empty body also keeps the send loop from taking a remainder by zero.
  const Endless endless = status == 200 && !body.empty() ? reply->endless : Endless::kNo;
  const bool chunked = (fault == HostFault::kChunked && (status == 200 || status == 206)) ||
                       endless == Endless::kChunked;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" +
                     headers + "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else {
    const std::uint64_t length = endless == Endless::kAnnounced ? kTerabyte : body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  // A connection cut short by its budget does not announce it: it just breaks.
  if (budget < body.size())
    trouble.cut_after = std::min(trouble.cut_after.value_or(budget), budget);
  // Settled before the head goes out, since the head has to announce it. Endless, chunked,
  // troubled and refused answers all close the connection.
  keep_alive = keep_alive && endless == Endless::kNo && !chunked && !trouble.cut_after &&
               trouble.delay.count() == 0 && !trouble.whole_archive && !refusal;
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

  // Counts body bytes only, without chunk framing.
  std::uint64_t sent = 0;
  bool complete = false;
  if (send_all(fd, head)) {
    if (trouble.delay.count() > 0) std::this_thread::sleep_for(trouble.delay);
    const std::uint64_t limit =
        std::min<std::uint64_t>(trouble.cut_after.value_or(body.size()), body.size());
    bool ok = true;
    // Paced from the moment the rate was last set: `paced_from` bytes had gone by then.
    auto started = std::chrono::steady_clock::now();
    std::uint64_t paced_from = 0;
    // An endless body goes on until the client closes the connection, or breaks off once the
    // client has taken far more than any test's archive: a client that does not stop has lost
    // its guard, and its test fails in moments instead of running into its time limit.
    const bool again = endless != Endless::kNo;
    while (ok && (again ? sent < kEndlessBreaksOff : sent < limit)) {
      // Pacing starts afresh at each change. Otherwise, after 10 MB in one second, a drop to 1
      // MB/s would charge those bytes at the new rate and stall for about nine seconds.
      if (const auto scheduled = scheduled_rate(); scheduled && *scheduled != rate) {
        rate = *scheduled;
        started = std::chrono::steady_clock::now();
        paced_from = sent;
      }
      // An endless body wraps around, and each piece stops at the body's end: 100000 bytes go out
      // as 65536, then 34464, then from offset 0 again.
      const std::uint64_t at = again ? sent % body.size() : sent;
      const std::uint64_t end = again ? body.size() : limit;
      if (drip.count() > 0) std::this_thread::sleep_for(drip);
      const std::uint64_t most = drip.count() > 0 ? 1 : kSendPiece;
      const std::string_view piece = body.substr(at, std::min<std::uint64_t>(most, end - at));
      ok = chunked ? send_all(fd, chunk_frame(piece)) : send_all(fd, piece);
      if (ok) {
        sent += piece.size();
        log_sent(piece.size());
      }
      // Sleeps until the moment these bytes are due, so time spent sending counts and delays do
      // not add up. 65536 bytes at 65536 a second are due 1,000,000 microseconds after the start.
      if (rate > 0) {
        std::this_thread::sleep_until(
            started + std::chrono::microseconds((sent - paced_from) * 1'000'000 / rate));
      }
    }
    // The closing chunk follows only a whole body, so a chunked answer that was cut short looks
    // unfinished to the client.
    complete = ok && sent == body.size() && (!chunked || send_all(fd, "0\r\n\r\n"));
  }
  // Taking the smaller value keeps the unsigned budget from wrapping below zero.
  budget -= std::min(budget, sent);
  std::lock_guard lock(mutex_);
  seen_[index].status = status;
  seen_[index].body_bytes_sent = sent;
  seen_[index].body_complete = complete;
  seen_[index].ended = ++events_;
  // After an incomplete body the client would take the next answer's bytes for the rest of this
  // one, so the connection cannot be reused.
  return keep_alive && complete;
}

bool starts_download(const std::optional<std::string>& range,
                     const std::optional<std::string>& if_range) {
  // Both "bytes=0-" and "bytes=0-99" count as a start, but "bytes=100-199" does not, nor does any
  // request with If-Range.
  return !if_range && (!range || range->starts_with("bytes=0-"));
}

// A xorshift generator: the same seed gives the same bytes on every run, and a shorter archive is
// a prefix of a longer one.
std::string archive_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The added 1 makes seed 0 start from state 1; from state 0 the shifts and xors would yield only
  // zeros.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; i += 4) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The second bound cuts the last word for sizes not divisible by 4: with 10 bytes, the third
    // word supplies two. Shifting fixes the byte order whatever the machine's own.
    for (std::size_t j = 0; j < 4 && i + j < size; ++j) {
      out[i + j] = static_cast<char>(state >> (8 * j));
    }
  }
  return out;
}

}  // namespace fetchwell::testing
