#include "unattended/progress_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "download/free_space.h"

namespace fetchwell {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kBarCells = 20;

std::string line_of(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// "45 s", "3 min 5 s", "2 h 10 min": as much as a reader takes in at a glance.
std::string duration_words(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
  return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace

ProgressOutput::ProgressOutput(ProgressStyle style, Write write, int columns)
    : style_(style), write_(std::move(write)), columns_(std::max(columns, 20)) {}

std::chrono::milliseconds ProgressOutput::tick_period(ProgressStyle style) {
  return style == ProgressStyle::bar ? std::chrono::milliseconds(250)
                                     : std::chrono::milliseconds(1000);
}

void ProgressOutput::tell_log_at(std::string path) {
  std::lock_guard lock(mutex_);
  log_ = std::move(path);
}

void ProgressOutput::update(const InstallStatePayload& payload, double now) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  const bool downloading = payload.state == InstallState::downloading;
  if (downloading) {
    total_ = payload.total_bytes.value_or(0);
    const double progress = payload.progress.value_or(0);
    const double done = std::isfinite(progress) ? static_cast<double>(total_) * progress / 100 : 0;
    const auto speed = payload.bytes_per_second;
    estimate_.sample(now, done, static_cast<double>(total_),
                     speed ? std::optional<double>(static_cast<double>(*speed)) : std::nullopt);
    connection_lost_ = payload.connection_lost;
    now_done_ = std::min(static_cast<std::uint64_t>(std::llround(done)), total_);
    done_ = std::max(done_, now_done_);
    download_written_ = false;
  }
  Stage stage{payload.state, downloading ? std::nullopt : payload.role};
  if (stage_ == stage) return;
  // The figures a download ended with go out before the next stage's line.
  if (stage_ && stage_->state == InstallState::downloading && !download_written_) {
    write_download(now, true);
  }
  stage_ = std::move(stage);
  write_stage(now);
}

void ProgressOutput::waiting(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  const std::string words = fmt::format("waiting {} s as the host asked", seconds);
  if (style_ == ProgressStyle::json) {
    write_(line_of(Json{{"state", "Waiting"}, {"seconds", seconds}, {"message", words}}));
  } else if (style_ == ProgressStyle::plain) {
    write_(words + "\n");
  }
}

void ProgressOutput::tick(double now) {
  std::lock_guard lock(mutex_);
  if (ended_ || !stage_) return;
  if (style_ == ProgressStyle::bar) {
    draw_bar(now);
  } else if (stage_->state == InstallState::downloading) {
    write_download(now);
  }
}

void ProgressOutput::succeeded(std::string_view words) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  switch (style_) {
    case ProgressStyle::json:
      write_(line_of(Json{{"state", "success"}}));
      break;
    case ProgressStyle::bar:
      end_bar();
      [[fallthrough]];
    case ProgressStyle::plain:
      write_(std::string(words) + "\n");
      break;
    case ProgressStyle::none:
      break;
  }
}

void ProgressOutput::failed(const InstallResult& result, int exit_code) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  const std::string kind(to_string(result.kind.value_or(FailureKind::internal)));
  const std::string message = result.message.value_or("");
  switch (style_) {
    case ProgressStyle::json: {
      Json json{
          {"state", "failed"}, {"exit_code", exit_code}, {"kind", kind}, {"message", message}};
      if (result.space_needed) json["space_needed"] = *result.space_needed;
      if (log_) json["log"] = *log_;
      write_(line_of(json));
      break;
    }
    case ProgressStyle::bar:
      end_bar();
      [[fallthrough]];
    case ProgressStyle::plain:
      write_(
          fmt::format("Failed ({}, exit status {}): {}\n", kind, exit_code, log::escaped(message)));
      if (log_) write_("The log is at " + log::escaped(*log_) + "\n");
      break;
    case ProgressStyle::none:
      break;
  }
}

void ProgressOutput::write_stage(double now) {
  if (style_ == ProgressStyle::none || style_ == ProgressStyle::bar) return;
  if (stage_->state == InstallState::downloading) {
    write_download(now);
    return;
  }
  if (style_ == ProgressStyle::json) {
    Json json{{"state", to_string(stage_->state)}};
    if (stage_->role) json["role"] = *stage_->role;
    write_(line_of(json));
    return;
  }
  std::string words(to_string(stage_->state));
  if (stage_->role) words += " " + log::escaped(*stage_->role);
  write_(words + "\n");
}

void ProgressOutput::write_download(double now, bool last) {
  constexpr double kPlainPeriodMs = 1000;
  if (style_ == ProgressStyle::json) {
    write_(download_json(now));
  } else if (style_ == ProgressStyle::plain) {
    if (!last && now - drawn_at_ < kPlainPeriodMs) return;
    // A line only says something new: during a silence the words change once (connection lost).
    const std::string words = download_words(now);
    if (words == drawn_) return;
    write_(words + "\n");
    drawn_ = words;
    drawn_at_ = now;
  }
  download_written_ = true;
}

bool ProgressOutput::lost(double now) const {
  return connection_lost_ || estimate_.connection_lost(now);
}

std::string ProgressOutput::download_json(double now) const {
  const bool lost_now = lost(now);
  const double speed = lost_now ? 0 : std::max(0.0, estimate_.speed().value_or(0));
  const auto left = estimate_.seconds_left(now);
  Json json{{"state", "Downloading"},
            {"done", done_},
            {"total", total_},
            {"bytes_per_second", static_cast<std::uint64_t>(std::llround(speed))},
            {"seconds_left", left ? Json(*left) : Json(nullptr)}};
  if (lost_now) json["connection_lost"] = true;
  // An archive that failed its digest is downloaded again: `done` keeps its height for scripts,
  // `again_done` counts the new attempt.
  if (again()) {
    json["again"] = true;
    json["again_done"] = now_done_;
  }
  return line_of(json);
}

// "Downloading 37% (27.5 MB of 73.4 MB, 2.1 MB/s, 12 s left)"
std::string ProgressOutput::download_words(double now) const {
  const std::uint64_t shown = again() ? now_done_ : done_;
  const std::uint64_t percent = total_ > 0 ? shown * 100 / total_ : 0;
  std::string words = fmt::format("{} {}% ({} of {}", again() ? "Downloading again" : "Downloading",
                                  percent, human_size(shown), human_size(total_));
  if (lost(now)) return words + ", connection lost, retrying)";
  if (const auto speed = estimate_.speed(); speed && *speed > 0) {
    words += ", " + human_size(static_cast<std::uint64_t>(*speed)) + "/s";
  }
  if (const auto left = estimate_.seconds_left(now)) {
    words += ", " + duration_words(*left) + " left";
  }
  return words + ")";
}

// "Downloading [#######.............] 37%  27.5 MB of 73.4 MB  2.1 MB/s  12 s left"
std::string ProgressOutput::bar_line(double now) const {
  std::string line;
  if (stage_->state == InstallState::downloading) {
    const std::uint64_t shown = again() ? now_done_ : done_;
    const std::uint64_t percent = total_ > 0 ? shown * 100 / total_ : 0;
    const auto filled = static_cast<std::size_t>(percent * kBarCells / 100);
    line = fmt::format("{} [{}{}] {:>3}%  {} of {}", again() ? "Downloading again" : "Downloading",
                       std::string(filled, '#'), std::string(kBarCells - filled, '.'), percent,
                       human_size(shown), human_size(total_));
    if (lost(now)) {
      line += "  connection lost, retrying";
    } else {
      if (const auto speed = estimate_.speed(); speed && *speed > 0) {
        line += "  " + human_size(static_cast<std::uint64_t>(*speed)) + "/s";
      }
      if (const auto left = estimate_.seconds_left(now)) {
        line += "  " + duration_words(*left) + " left";
      }
    }
  } else {
    line = std::string(to_string(stage_->state));
    if (stage_->role) line += " " + log::escaped(*stage_->role);
    line += "...";
  }
  // One column is left free: a line that fills the terminal would wrap the cursor.
  if (line.size() >= static_cast<std::size_t>(columns_)) line.resize(columns_ - 1);
  return line;
}

void ProgressOutput::draw_bar(double now) {
  const std::string line = bar_line(now);
  if (line == drawn_) return;
  write_("\r" + line + "\x1b[K");
  drawn_ = line;
}

void ProgressOutput::end_bar() {
  if (!drawn_.empty()) write_("\r\x1b[K");
  drawn_.clear();
}

}  // namespace fetchwell
