#include "unattended/tracking_visits.h"

#include <utility>

#include "core/log.h"
#include "net/http_request.h"

namespace fetchwell {

namespace {

// A tracking page is small: one that takes longer than this is given up.
constexpr std::chrono::seconds kVisitTimeout{10};

std::string base_for(const TrackingAddresses& addresses, std::string_view state) {
  if (state == "Downloading") return addresses.download;
  if (state == "Installing") return addresses.install;
  if (state == "success") return addresses.success;
  if (state == "error") return addresses.error;
  return "";  // Parsing has no address of its own
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TrackingVisits::TrackingVisits(TrackingAddresses addresses, std::string override_base,
                               HttpClient client)
    : addresses_(std::move(addresses)), override_(std::move(override_base)), client_(client) {
  client_.stop = cancel_.get_token();
  client_.connect_timeout =
      std::min<std::chrono::milliseconds>(client_.connect_timeout, kVisitTimeout);
  client_.read_timeout = std::min<std::chrono::milliseconds>(client_.read_timeout, kVisitTimeout);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

TrackingVisits::~TrackingVisits() {
  cancel_.request_stop();
  thread_.request_stop();
}

void TrackingVisits::track(std::string_view state) {
  std::lock_guard lock(mutex_);
  if (state == last_) return;
  last_ = state;
  const std::string base = override_.empty() ? base_for(addresses_, state) : override_;
  if (base.empty()) return;
  // The suffix always begins with "?", as the page writes it, whatever the address holds.
  queue_.push_back(base + "?state=" + std::string(state) + "&nocache=" + std::to_string(now_ms()));
  changed_.notify_all();
}

void TrackingVisits::finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return queue_.empty() && !visiting_; });
}

void TrackingVisits::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop, [this] { return !queue_.empty(); })) {
    const std::string url = std::move(queue_.front());
    queue_.pop_front();
    visiting_ = true;
    lock.unlock();
    // The same line as a visit of the window's, so a log reads the same in both modes.
    log::get(log::kMain)->info("postStateToTracker {}", log::escaped(url));
    Request request(client_, url);
    // The visit is the report: what the page says is nobody's concern.
    if (auto visited = request.perform([](std::string_view) { return true; }); !visited) {
      log::get(log::kMain)->info("{}", log::escaped(visited.error()));
    }
    lock.lock();
    visiting_ = false;
    changed_.notify_all();
  }
}

}  // namespace fetchwell
