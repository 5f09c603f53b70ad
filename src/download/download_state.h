// The state the connections of one archive's download share: the file, what the host said of
// the archive (its size and validator), the digest that follows the file's contiguous start, and
// the last sign of life that the outage limit counts from.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "download/archive_file.h"
#include "download/download_settings.h"
#include "download/host_connections.h"
#include "download/liveness.h"
#include "download/prefix_digest.h"
#include "net/http_client.h"
#include "net/http_request.h"

namespace fetchwell {

struct DownloadState {
  DownloadState(const HttpClient& client, ArchiveFile& file, const DownloadSettings& settings);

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

  Liveness::Clock::time_point deadline() const { return liveness.last() + settings.outage_limit; }
  HostConnections& hosts() const { return *settings.hosts; }
  const std::string& url() const { return file.url(); }
};

// Writes the whole chunk at `offset` and tells the file's digest.
Result<void> write_at(DownloadState& state, std::uint64_t offset, std::string_view chunk);

// The error of a download that was asked to stop.
Error download_interrupted(const std::string& url);

// A request on the host's kept connection when it has one, else on a new one.
std::unique_ptr<Request> open_request(const DownloadState& state, HostConnections::Slot& slot);

}  // namespace fetchwell
