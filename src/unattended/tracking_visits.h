// The installation's milestones reported to its tracking addresses without a window: where the
// page has them loaded in its hidden window, an unattended run sends each as a plain GET request
// to the same address, chosen by the same rule, in order, from a thread of its own so that a slow
// tracking host never holds up the installation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/branding.h"
#include "net/http_client.h"

namespace fetchwell {

class TrackingVisits {
 public:
  // `override_base`: the tracking override (TRACE_URL); when not empty every state goes there
  // instead of to `addresses`, "Parsing" included.
  TrackingVisits(TrackingAddresses addresses, std::string override_base, HttpClient client);
  // A visit still on its way is abandoned.
  ~TrackingVisits();
  TrackingVisits(const TrackingVisits&) = delete;
  TrackingVisits& operator=(const TrackingVisits&) = delete;

  // A milestone: "Parsing", "Downloading", "Installing", "success" or "error". The same one as
  // the last does nothing; one without an address is not sent.
  void track(std::string_view state);

  // Waits up to `limit` for the visits asked for so far to have been made.
  void finish(std::chrono::milliseconds limit);

 private:
  void run(std::stop_token stop);

  const TrackingAddresses addresses_;
  const std::string override_;
  std::stop_source cancel_;  // ends the visit in flight
  HttpClient client_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::string last_ = "none";
  std::deque<std::string> queue_;
  bool visiting_ = false;
  std::jthread thread_;  // last: it uses everything above
};

}  // namespace fetchwell
