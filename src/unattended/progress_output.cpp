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

void ProgressOutput::update(const InstallStatePayload& payload, double now) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  const bool downloading = payload.state == InstallState::downloading;
  if (downloading) {
    total_ = payload.total_bytes.value_or(0);
    const double progress = payload.progress.value_or(0);
    const double done = std::isfinite(progress) ? static_cast<double>(total_) * progress / 100 : 0;
    estimate_.sample(now, done, static_cast<double>(total_));
    done_ = std::min(std::max(done_, static_cast<std::uint64_t>(std::llround(done))), total_);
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
      write_(line_of(json));
      break;
    }
    case ProgressStyle::bar:
      end_bar();
      [[fallthrough]];
    case ProgressStyle::plain:
      write_(
          fmt::format("Failed ({}, exit status {}): {}\n", kind, exit_code, log::escaped(message)));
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

std::string ProgressOutput::download_json(double now) const {
  const bool lost = estimate_.connection_lost(now);
  const double speed = lost ? 0 : std::max(0.0, estimate_.speed().value_or(0));
  const auto left = estimate_.seconds_left(now);
  return line_of(Json{{"state", "Downloading"},
                      {"done", done_},
                      {"total", total_},
                      {"bytes_per_second", static_cast<std::uint64_t>(std::llround(speed))},
                      {"seconds_left", left ? Json(*left) : Json(nullptr)}});
}

// "Downloading 37% (27.5 MB of 73.4 MB, 2.1 MB/s, 12 s left)"
std::string ProgressOutput::download_words(double now) const {
  const std::uint64_t percent = total_ > 0 ? done_ * 100 / total_ : 0;
  std::string words =
      fmt::format("Downloading {}% ({} of {}", percent, human_size(done_), human_size(total_));
  if (estimate_.connection_lost(now)) return words + ", connection lost, retrying)";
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
    const std::uint64_t percent = total_ > 0 ? done_ * 100 / total_ : 0;
    const auto filled = static_cast<std::size_t>(percent * kBarCells / 100);
    line = fmt::format("Downloading [{}{}] {:>3}%  {} of {}", std::string(filled, '#'),
                       std::string(kBarCells - filled, '.'), percent, human_size(done_),
                       human_size(total_));
    if (estimate_.connection_lost(now)) {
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
