// A loopback release host for download tests: a small HTTP/1.1 server on raw sockets (one
// request per connection, or more when asked to keep connections) that serves archives with byte
// ranges and validators (If-Range honoured), records every request, and misbehaves on demand:
// ignored or wrong ranges, no Content-Length, short or long ranges, connections that break or
// stall partway through one part, bodies that never end, connections cut after so many bytes, a
// cap on connections at once, "503, try later" for a while, and going away altogether.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"

namespace fetchwell::testing {

// A body that never ends: the archive's bytes again and again until the client goes away.
enum class Endless {
  kNo,
  kAnnounced,  // with a Content-Length of a terabyte
  kChunked,    // without any length
};

// One answer for a path: a status and, for 200, the archive's bytes. An endless answer is given
// to requests answered 200 (without Range, or with Range ignored); ranged ones that are honoured
// get the archive's bytes as usual.
struct Reply {
  int status = 200;
  std::string body;
  Endless endless = Endless::kNo;
  std::string etag{};           // sent as ETag when not empty
  std::string last_modified{};  // sent as Last-Modified when not empty
};

// How the host treats byte ranges (and lengths) on every request.
enum class HostFault {
  kNone,
  kIgnoreRange,  // 200 with the whole body, whatever Range says
  kChunked,      // no Content-Length: every body is sent chunked
  kWrongRange,   // 206 for the range shifted by one byte, with that range's bytes
  kShortRange,   // 206 with the right Content-Range but only half its bytes
  kLongRange,    // 206 with the right Content-Range but 100 bytes more than it covers
};

// Trouble for the ranged request that starts at a given offset.
struct PartTrouble {
  std::chrono::milliseconds delay{0};      // pause after the headers, before the body
  std::optional<std::uint64_t> cut_after;  // close the connection after this many body bytes
  bool whole_archive = false;              // 200 with the whole archive, as if Range were ignored
  std::optional<int> times{};              // for this many requests only (nothing: for all)
};

// What the host saw of one request, in arrival order.
struct SeenRequest {
  std::string target;                   // path and query as requested
  std::optional<std::string> range;     // the Range header's value
  std::optional<std::string> if_range;  // the If-Range header's value
  int status = 0;                       // of the answer
  std::uint64_t body_bytes_sent = 0;
  bool body_complete = false;                  // every byte of the answer's body went out
  std::chrono::steady_clock::time_point at{};  // when it arrived
  int arrived = 0;                             // position in the host's event sequence
  int ended = 0;                               // ditto, when the answer had gone out or broken off
  int connection = 0;  // which connection it came on, numbered from 1 as they arrived
  std::vector<std::string> header_names{};  // in lower case, in the order they came
};

// A change of the host's sending rate, `from` after the schedule was set.
struct RateStep {
  std::chrono::milliseconds from;
  std::uint64_t bytes_per_second;
};

// The host's own record of what it sent: every body byte on any request up to `at`.
struct SentSoFar {
  std::chrono::steady_clock::time_point at;
  std::uint64_t bytes;
};

// Whether a request starts a download of its file (a probe): one from byte 0 that names no
// version of the file (no If-Range), with a Range from 0 or without Range.
bool starts_download(const std::optional<std::string>& range,
                     const std::optional<std::string>& if_range);
inline bool starts_download(const SeenRequest& request) {
  return starts_download(request.range, request.if_range);
}

class ReleaseHost {
 public:
  ReleaseHost() = default;

  // Serves `replies` at `path`: each request that starts a download, one from byte 0 without
  // If-Range (with a Range from 0, or without Range), moves on to the next reply (the last one
  // repeats), and the other requests take their bytes from the current one. So a download
  // attempt (a probe, then its parts) sees one reply throughout.
  void put(const std::string& path, std::vector<Reply> replies);
  void put(const std::string& path, std::string body);

  void set_fault(HostFault fault);
  // Keeps a connection open for the next request after a complete, untroubled answer.
  void set_keep_alive(bool keep);
  void set_part_trouble(std::uint64_t first_offset, PartTrouble trouble);
  // Answers the next `count` ranged requests for `path` that do not reach the archive's last byte
  // with other bytes than the archive holds there (a 206 as asked for, every byte inverted).
  void set_false_ranges(const std::string& path, int count);
  // Cuts every connection once it has sent this many body bytes (0: never).
  void set_connection_budget(std::uint64_t bytes);
  // Answers 503 (without Retry-After) on every connection beyond this many open at once (0: no
  // cap), as a download limiter does.
  void set_max_connections(std::size_t connections);
  // Answers every request (for `path` only, when given) with `status` for the next `period`,
  // with a Retry-After of `retry_after` seconds when given.
  void set_unavailable(std::chrono::milliseconds period, int status = 503,
                       std::optional<int> retry_after = std::nullopt, std::string path = "");
  // Answers the next `requests` requests (for `path` only, when given) with `status`, with a
  // Retry-After of `retry_after` seconds when given.
  void set_unavailable_for(int requests, int status, std::optional<int> retry_after = std::nullopt,
                           std::string path = "");
  // Cuts every connection and refuses new ones for `outage`, then serves again on the same port.
  void go_away(std::chrono::milliseconds outage) { server_.go_away(outage); }
  // Answers each request with the next of `etags` in turn (for every path, whatever its replies
  // say), and honours If-Range by it, as load-balanced backends that each name the same bytes
  // their own way do; empty: as the replies say.
  void set_rotating_etags(std::vector<std::string> etags);
  // Sends the body (for `path` only, when given) one byte at a time, each after `interval`
  // (0: as usual).
  void set_drip(std::chrono::milliseconds interval, std::string path = "");
  // Sends every connection's bytes at no more than this many a second (0: as fast as it can).
  void set_rate(std::uint64_t bytes_per_second);
  // Sends at the rate of the schedule's latest step reached, from now on (for bytes already on
  // their way too), instead of set_rate's.
  void set_rate_schedule(std::vector<RateStep> steps);
  // Every body byte sent so far, on any request, of answers that have ended.
  std::uint64_t body_bytes_sent() const;
  // One entry per piece of a body sent, as it went out.
  std::vector<SentSoFar> send_log() const;

  // Connections accepted so far.
  int connections() const;

  std::string url(const std::string& path) const;
  // The body the next plain request for `path` gets ("" when nothing is served there).
  std::string served(const std::string& path) const;
  std::vector<SeenRequest> requests() const;
  // Requests for one path (query ignored).
  std::vector<SeenRequest> requests_for(const std::string& path) const;

 private:
  struct Served {
    std::vector<std::shared_ptr<const Reply>> replies;
    std::size_t plain_requests = 0;  // requests that started a download
  };

  void serve(int fd);
  std::optional<std::uint64_t> scheduled_rate() const;
  void log_sent(std::uint64_t bytes);
  // Answers one request; true when the connection may carry another. `budget` is what the
  // connection may still send.
  bool serve_one(int fd, int connection, std::uint64_t& budget);

  mutable std::mutex mutex_;
  std::map<std::string, Served> served_;
  HostFault fault_ = HostFault::kNone;
  bool keep_alive_ = false;
  int connections_ = 0;
  std::size_t open_connections_ = 0;
  std::size_t max_connections_ = 0;
  std::uint64_t connection_budget_ = 0;
  std::uint64_t rate_ = 0;
  std::chrono::milliseconds drip_{0};
  std::vector<std::string> rotating_etags_;
  std::size_t etag_turn_ = 0;
  std::string drip_path_;
  std::vector<RateStep> schedule_;
  std::chrono::steady_clock::time_point schedule_start_{};
  std::uint64_t sent_so_far_ = 0;
  std::vector<SentSoFar> send_log_;
  std::chrono::steady_clock::time_point unavailable_until_{};
  int unavailable_status_ = 503;
  int unavailable_requests_ = 0;
  std::string unavailable_path_;
  std::optional<int> retry_after_;
  std::map<std::uint64_t, PartTrouble> trouble_;
  std::map<std::string, int> false_ranges_;
  std::vector<SeenRequest> seen_;
  int events_ = 0;
  LoopbackServer server_{[this](int fd) { serve(fd); }};  // last: it stops first
};

// Bytes that differ from one offset to the next, so a part written at a wrong place shows.
std::string archive_bytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace fetchwell::testing
