#include "download/download.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/guarded.h"
#include "core/log.h"
#include "download/download_state.h"
#include "download/file_task.h"
#include "download/validator_recheck.h"
#include "net/url_file_name.h"

namespace fetchwell {

namespace {

// Passes the file task's byte counts on as the running total of bytes in place, from `so_far`,
// saving the journal when it is due, until the task ends; false when `progress` is closed. Every
// attempt tells its bytes in place first, even when they are 0, so that what arrives later is
// told apart from what was on disk.
bool forward_progress(const std::string& name, std::uint64_t so_far,
                      Receiver<std::uint64_t>& counts, const Sender<ProgressMessage>& progress,
                      ArchiveFile& file) {
  bool sent = progress.send(ProgressMessage{name, so_far});
  while (sent) {
    auto count = counts.recv();
    if (!count) break;
    so_far += *count;
    sent = progress.send(ProgressMessage{name, so_far});
    if (auto saved = file.save_journal_if_due(); !saved) {
      log::get(log::kDownload)->warn("{}", log::escaped(saved.error()));
    }
  }
  return sent;
}

}  // namespace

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

  DownloadState state(client, file, settings);
  state.size_limit = file.size_limit();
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
    state.total = resumed ? state.size_limit : 0;
    state.validator = resumed ? file.validator() : "";

    // A host whose backends name the same bytes apart gets no If-Range: the digest judges.
    if (settings.validators->unreliable(state.host)) state.validator.clear();
    state.other_size = false;

    // Bytes in place count once: a resumed file starts where it stands. Read before the file
    // task starts, which may write at once.
    const std::uint64_t so_far = file.present().size();
    auto [counts, receiver] = make_channel<std::uint64_t>(kByteCountCapacity);
    Result<FillEnd> filled = fail("the file task did not run");
    std::string digest;
    std::jthread file_task;
    try {
      file_task = std::jthread([&, counts = std::move(counts)]() mutable {
        Sender<std::uint64_t> mine = std::move(counts);
        filled = guarded<FillEnd>(
            "file task", [&] { return fill_file(state, std::move(mine), kind, !resumed, digest); });
      });
    } catch (const std::system_error& e) {
      return closed(fail(std::string("failed to start the file task: ") + e.what()));
    }

    if (!forward_progress(name, so_far, receiver, progress, file)) {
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
    if (!state.other_size && !state.validator.empty()) {
      std::string seen;
      {
        std::lock_guard lock(state.seen_mutex);
        seen = state.seen_validator;
      }
      if (validators_disagree(state, seen) || settings.validators->flipped(state.host)) {
        settings.validators->distrust(state.host);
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
                 state.validator.empty() ? "" : " (it was " + log::escaped(state.validator) + ")");
    // The next round tells its count, 0, first.
    if (auto emptied = file.start_over(); !emptied) return closed(emptied.failure());
    resumed = false;
  }
}

}  // namespace fetchwell
