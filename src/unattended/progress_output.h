// What an unattended installation shows on standard output while it runs, in one of three
// styles: a bar redrawn in place on a terminal (at most four times a second), plain lines for a
// log (a progress line at most once a second, the one a download ended with aside, and one line
// for each new stage), or one JSON
// object per line for a script (one for each new stage, at least one a second while
// downloading). A failure's line names the log file. The bytes done never go back; when an archive
// starts over after failing its digest, the output says it downloads again and counts the new
// attempt beside them. The speed is the progress reporter's (bytes that arrived over the last 3 s)
// and the time left follows the page's rule (time_left.h). Sizes and speeds are in decimal units (1
// MB = 1,000,000 bytes), as on the page. The last line is the outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_line.h"
#include "core/events.h"
#include "unattended/time_left.h"

namespace fetchwell {

class ProgressOutput {
 public:
  // Writes one piece of output (whole lines, or a bar's redraw); called under the object's lock.
  using Write = std::function<void(std::string_view text)>;

  // `columns`: the terminal's width, which a bar never exceeds.
  ProgressOutput(ProgressStyle style, Write write, int columns = 80);

  // How often tick() is to be called.
  static std::chrono::milliseconds tick_period(ProgressStyle style);

  // Where the log file is: the failure line names it.
  void tell_log_at(std::string path);

  // An install_state_changed payload that arrived at `now` (ms of a clock that only goes forward).
  void update(const InstallStatePayload& payload, double now);
  // A host asked for a pause of `seconds` that is being waited out: one line, "waiting N s as
  // the host asked" (a bar shows nothing of it).
  void waiting(std::uint64_t seconds);
  // The regular beat: progress lines and redraws go out here.
  void tick(double now);
  // The last line: success, with the words saying where the application is, or the failure and
  // the exit status it ends the program with. Nothing is written after it.
  void succeeded(std::string_view words);
  void failed(const InstallResult& result, int exit_code);

 private:
  struct Stage {
    InstallState state;
    std::optional<std::string> role;
    bool operator==(const Stage&) const = default;
  };

  void write_stage(double now);
  void write_download(double now, bool last = false);
  // Whether the connection counts as lost at `now`, by the reporter's word or the bytes done.
  bool lost(double now) const;
  // Whether an archive is being downloaded again (its digest failed): fewer bytes are done now
  // than were.
  bool again() const { return now_done_ < done_; }
  std::string download_json(double now) const;
  std::string download_words(double now) const;
  std::string bar_line(double now) const;
  void draw_bar(double now);
  void end_bar();

  std::mutex mutex_;
  const ProgressStyle style_;
  const Write write_;
  const int columns_;
  std::optional<Stage> stage_;
  std::uint64_t done_ = 0;      // the most bytes done so far
  std::uint64_t now_done_ = 0;  // the bytes done at the latest event
  bool connection_lost_ = false;
  std::uint64_t total_ = 0;
  TimeLeft estimate_;
  bool download_written_ = true;  // the latest download figures are out already
  std::string drawn_;             // the bar as it stands, or the last plain download line
  double drawn_at_ = -1e300;      // when that plain line went out
  bool ended_ = false;
  std::optional<std::string> log_;
};

}  // namespace fetchwell
