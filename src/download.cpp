#include "download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "guarded.h"
#include "http_request.h"
#include "http_status.h"
#include "log.h"
#include "system_error.h"
#include "unique_fd.h"

namespace fetchwell {

namespace {

// Larger pieces per receive mean fewer writes, byte-count messages and wake-ups per archive.
constexpr long kReceiveBuffer = 512 * 1024;
// Byte counts go out once this many bytes or this much time has gathered since the last.
constexpr std::uint64_t kCountBatch = 256 * 1024;
constexpr std::chrono::milliseconds kCountInterval{50};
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

// Writes the whole chunk at `offset` and tells the file's digest. Positioned writes leave the
// shared file offset alone, so parts writing at the same time cannot land at each other's
// positions.
Result<void> write_at(OutputFile file, std::uint64_t offset, std::string_view chunk) {
  const std::uint64_t first = offset;
  while (!chunk.empty()) {
    const ssize_t written =
        ::pwrite(file.fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail("failed to write the archive: " + errno_text(errno));
    if (written == 0) return fail("failed to write whole buffer");
    chunk.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  if (file.digest) file.digest->written(first, offset - first);
  return {};
}

// True when "bytes {first}-{last}/{total or *}" names exactly the range that was asked for.
bool content_range_matches(const HeaderMap& headers, PartRange range, std::uint64_t total) {
  const auto found = headers.find("content-range");
  if (found == headers.end()) return false;
  std::string_view text = found->second;
  constexpr std::string_view kUnit = "bytes ";
  if (!text.starts_with(kUnit)) return false;
  text.remove_prefix(kUnit.size());
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto first = parse_decimal(text.substr(0, dash));
  const auto last = parse_decimal(text.substr(dash + 1, slash - dash - 1));
  const std::string_view size = text.substr(slash + 1);
  return first == range.first && last == range.last &&
         (size == "*" || parse_decimal(size) == total);
}

enum class Verdict { kAccept, kNotHonoured, kBadStatus };

// Whether a response to a part request carries what was asked for. A ranged part takes only a
// 206 with its own Content-Range; a 200 is the archive itself, which is what the part wants only
// when its range is the whole archive. A plain request takes any success.
Verdict judge(long status, const HeaderMap& headers, const std::optional<PartRange>& range,
              std::uint64_t total) {
  if (!is_success(status)) return Verdict::kBadStatus;
  if (!range) return Verdict::kAccept;
  if (status == 206 && content_range_matches(headers, *range, total)) return Verdict::kAccept;
  if (status == 200 && range->first == 0 && range->last + 1 == total) return Verdict::kAccept;
  return Verdict::kNotHonoured;
}

// Hands out the pieces after the first few in file order to whichever connection frees up first,
// until they are all gone or one connection's trouble stops the download.
class PieceQueue {
 public:
  PieceQueue(const std::vector<PartRange>& pieces, std::size_t handed_out)
      : pieces_(pieces), next_(handed_out) {}

  std::optional<PartRange> next() {
    std::lock_guard lock(mutex_);
    if (stopped_ || next_ >= pieces_.size()) return std::nullopt;
    return pieces_[next_++];
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

 private:
  const std::vector<PartRange>& pieces_;
  std::mutex mutex_;
  std::size_t next_;
  bool stopped_ = false;
};

// Passes the byte counts of a request on in batches: every message wakes the forwarding loop and,
// through it, the progress reporter, and neither needs to hear of every chunk.
class BatchedCounts {
 public:
  explicit BatchedCounts(const Sender<std::uint64_t>& counts) : counts_(counts) {}

  // Counts `bytes` that are in the file; false when a batch was due and the channel is closed.
  bool add(std::uint64_t bytes) {
    unsent_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (unsent_ < kCountBatch && now - sent_at_ < kCountInterval) return true;
    sent_at_ = now;
    return flush();
  }

  // Sends what has gathered; false when the channel is closed.
  bool flush() { return unsent_ == 0 || counts_.send(std::exchange(unsent_, 0)); }

 private:
  const Sender<std::uint64_t>& counts_;
  std::uint64_t unsent_ = 0;
  std::chrono::steady_clock::time_point sent_at_ = std::chrono::steady_clock::now();
};

// How one connection's share ended: at the piece starting at `first` when it did not complete.
struct ConnectionEnd {
  std::uint64_t first = 0;
  Result<PartStatus> status = PartStatus::kComplete;
};

std::string describe(const std::optional<PartRange>& range) {
  if (!range) return "the whole archive";
  return "part " + std::to_string(range->first) + "-" + std::to_string(range->last);
}

// One connection's share of a download: its first piece, then whichever piece the queue hands it
// next, every one on the same connection. Trouble with a piece stops the queue, so the other
// connections finish the pieces they hold and take no more.
ConnectionEnd download_pieces(const HttpClient& client, const std::string& url, OutputFile file,
                              const Sender<std::uint64_t>& counts, PartRange first,
                              PieceQueue& queue, std::uint64_t total, std::uint64_t size_limit) {
  ConnectionEnd end{first.first};
  end.status = guarded<PartStatus>("part task", [&]() -> Result<PartStatus> {
    Request request(client, url);
    for (std::optional<PartRange> piece = first; piece; piece = queue.next()) {
      end.first = piece->first;
      auto status = download_part(request, file, counts, piece, total, size_limit);
      if (!status || status.value() != PartStatus::kComplete) return status;
    }
    return PartStatus::kComplete;
  });
  if (!end.status || end.status.value() != PartStatus::kComplete) queue.stop();
  return end;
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
    return fail("invalid archive address: " + url);
  }
  char* path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) {
    return fail("invalid archive address: " + url);
  }
  std::string name = path;
  curl_free(path);
  name.erase(0, name.rfind('/') + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
  });
  return name;
}

Result<DownloadedFile> download_file(const std::string& name, const std::string& url,
                                     const std::filesystem::path& path, std::uint64_t size_limit,
                                     const HttpClient& client,
                                     const Sender<ProgressMessage>& progress,
                                     std::optional<DigestKind> kind) {
  if (auto parsed = get_file_name(url); !parsed) return parsed.failure();
  // An empty, "." or ".." name would make the output path the cache folder or its parent.
  const std::string file_name = path.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return fail("no file name in the archive address: " + url);
  }
  const auto logger = log::get(log::kDownload);
  logger->info("start download {} to {}", log::escaped(name), log::quoted(path.string()));

  // The probe only wants the headers: ending the transfer at the first piece of the body keeps
  // it from pulling the archive in the background while the parts run.
  std::uint64_t total = 0;
  {
    Request probe(client, url);
    auto status = probe.perform([](std::string_view) { return false; });
    if (!status) return status.failure();
    if (!is_success(status.value())) {
      logger->warn("{} answered {}", log::escaped(url), status_text(status.value()));
      return fail("download error");
    }
    const auto length = probe.headers().find("content-length");
    if (length != probe.headers().end()) total = parse_decimal(length->second).value_or(0);
  }
  if (total > size_limit) {
    return fail(url + " announces " + std::to_string(total) + " bytes, more than the " +
                std::to_string(size_limit) + " bytes the feed states");
  }

  auto [counts, receiver] = make_channel<std::uint64_t>(kByteCountCapacity);
  Result<std::string> file_result = fail("the file task did not run");
  std::jthread file_task;
  try {
    file_task = std::jthread([&, counts = std::move(counts)]() mutable {
      Sender<std::uint64_t> mine = std::move(counts);
      file_result = guarded<std::string>("file task", [&] {
        return download_file_concurrent(client, url, path, std::move(mine), total, size_limit,
                                        kind);
      });
    });
  } catch (const std::system_error& e) {
    return fail(std::string("failed to start the file task: ") + e.what());
  }

  std::uint64_t so_far = 0;
  while (auto count = receiver.recv()) {
    so_far += *count;
    if (!progress.send(ProgressMessage{name, so_far})) {
      // Closing our end makes the parts' next byte-count send fail, which ends them.
      receiver.close();
      file_task.join();
      return fail("failed to send progress: the progress channel is closed");
    }
  }
  file_task.join();
  if (!file_result) return file_result.failure();
  return DownloadedFile{path.string(), std::move(file_result.value())};
}

Result<std::string> download_file_concurrent(const HttpClient& client, const std::string& url,
                                             const std::filesystem::path& path,
                                             Sender<std::uint64_t> counts, std::uint64_t total,
                                             std::uint64_t size_limit,
                                             std::optional<DigestKind> kind) {
  const auto logger = log::get(log::kDownload);
  const PartPlan plan = total > 0 ? plan_parts(total) : PartPlan{1, 0, {}};
  logger->debug("{} total_size is: {}, parts is: {}, part_size is: {}", log::escaped(url), total,
                plan.parts, plan.part_size);
  if (plan.pieces.size() > plan.parts) {
    logger->debug("{} comes in {} pieces, in file order", log::escaped(url), plan.pieces.size());
  }

  // O_NOFOLLOW: a link planted in the cache folder must not make us truncate what it points at.
  // Readable too: the digest reads back what the parts wrote.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    return file_error("failed to create", path);
  }
  std::optional<PrefixDigest> digest;
  if (kind) digest.emplace(fd.get(), *kind);
  const OutputFile file{fd.get(), digest ? &*digest : nullptr};
  // The file is complete: what is left of the digest is the part not yet contiguous.
  const auto finished = [&]() -> Result<std::string> {
    if (!digest) return std::string();
    auto digested = digest->finish();
    if (digested) return digested.value();
    logger->debug("no digest of {}: {}", log::quoted(path.string()), digested.error());
    return std::string();
  };

  // Without a size there is nothing to split: the archive comes in one plain request.
  if (total == 0) {
    Request request(client, url);
    auto whole = download_part(request, file, counts, std::nullopt, 0, size_limit);
    return whole ? finished() : fail(whole.error());
  }

  // One connection per part, each starting on its own piece and then taking the next one free.
  PieceQueue queue(plan.pieces, plan.parts);
  std::vector<ConnectionEnd> ends(plan.parts);
  {
    std::vector<std::jthread> connections;
    for (std::size_t i = 0; i < plan.parts; ++i) {
      connections.emplace_back([&, i, sender = counts]() mutable {
        Sender<std::uint64_t> mine = std::move(sender);
        ends[i] =
            download_pieces(client, url, file, mine, plan.pieces[i], queue, total, size_limit);
      });
    }
  }  // every connection has ended here

  // The first failure in file order wins.
  const ConnectionEnd* failed = nullptr;
  bool ranges_ignored = false;
  for (const auto& end : ends) {
    if (!end.status) {
      if (failed == nullptr || end.first < failed->first) failed = &end;
      continue;
    }
    ranges_ignored |= end.status.value() == PartStatus::kRangeNotHonoured;
  }
  if (failed != nullptr) return fail(failed->status.error());
  if (!ranges_ignored) return finished();

  // The host sent something other than the ranges asked for (nothing of it was written, but
  // other parts may have written theirs): fetch the archive in one plain request instead.
  logger->info("{} ignores byte ranges, downloading it in one request", log::escaped(url));
  if (digest) digest->restart();
  if (::ftruncate(fd.get(), 0) != 0) {
    return file_error("failed to truncate", path);
  }
  Request request(client, url);
  auto whole = download_part(request, file, counts, std::nullopt, total, size_limit);
  return whole ? finished() : fail(whole.error());
}

Result<PartStatus> download_part(Request& request, OutputFile file,
                                 const Sender<std::uint64_t>& counts,
                                 std::optional<PartRange> range, std::uint64_t total,
                                 std::uint64_t size_limit) {
  const auto logger = log::get(log::kDownload);
  const std::string& url = request.url();
  if (range) {
    logger->debug("start download {} part: {} {}", log::escaped(url), range->first, range->last);
  } else {
    logger->debug("start download {} in one request", log::escaped(url));
  }

  request.set_receive_buffer(kReceiveBuffer);
  // A one-byte archive is asked for without a range.
  if (range && range->last != 0) request.set_range(range->first, range->last);

  const std::uint64_t start = range ? range->first : 0;
  std::uint64_t position = start;
  std::optional<Verdict> verdict;
  Result<void> failure;
  BatchedCounts batch(counts);
  auto status = request.perform([&](std::string_view chunk) {
    if (!verdict) verdict = judge(request.status(), request.headers(), range, total);
    if (*verdict != Verdict::kAccept) return false;
    // Never past the part's last offset: those bytes belong to another part.
    if (range && chunk.size() > range->last + 1 - position) {
      failure = fail("the host sent more than " + describe(range) + " of " + url);
      return false;
    }
    // Never past the size the feed states: a host must not be able to fill the disk.
    if (chunk.size() > size_limit - position) {
      failure = fail(url + " sent more than the " + std::to_string(size_limit) +
                     " bytes the feed states");
      return false;
    }
    if (auto written = write_at(file, position, chunk); !written) {
      failure = written;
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
  if (!failure) return failure.failure();
  if (!status) return status.failure();
  if (!counted) return fail(kChannelClosed);
  if (!verdict) verdict = judge(status.value(), request.headers(), range, total);
  if (*verdict == Verdict::kBadStatus) {
    return fail("download error: status " + std::to_string(status.value()) + " for " +
                describe(range));
  }
  if (*verdict == Verdict::kNotHonoured) return PartStatus::kRangeNotHonoured;
  if (range && position != range->last + 1) {
    return fail(describe(range) + " of " + url + " ended after " +
                std::to_string(position - start) + " bytes");
  }
  if (range) {
    logger->debug("end download {} part: {}-{}", log::escaped(url), range->first, range->last);
  } else {
    logger->debug("end download {} in one request", log::escaped(url));
  }
  return PartStatus::kComplete;
}

}  // namespace fetchwell
