/*
 * Holds the steps that a download's connections share: writing arrived bytes, opening requests and
 * wording an interruption.
 */
#include "download/download_state.h"

#include "core/failure_kind.h"

namespace fetchwell {

DownloadState::DownloadState(const HttpClient& client, ArchiveFile& file,
                             const DownloadSettings& settings)
    : client(client),
      file(file),
      settings(settings),
      host(host_of(file.url())),
      liveness(settings.speed_floor) {}

Result<void> write_at(DownloadState& state, std::uint64_t offset, std::string_view chunk) {
  auto written = state.file.write(offset, chunk);
  if (written) state.liveness.arrived(chunk.size());
  // The digest is told only the offset and length, so the bytes must already be in the file; a
  // failed write counts neither here nor as a sign of life.
  if (written && state.digest) state.digest->written(offset, chunk.size());
  return written;
}

Error download_interrupted(const std::string& url) {
  return fail("the download of " + url + " was interrupted", FailureKind::interrupted);
}

std::unique_ptr<Request> open_request(const DownloadState& state, HostConnections::Slot& slot) {
  return std::make_unique<Request>(state.client, state.url(), slot.take_connection());
}

}  // namespace fetchwell
