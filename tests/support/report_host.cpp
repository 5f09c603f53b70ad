/*
 * Serves a configuration GET and an upload POST on loopback, with the handlers on the server's
 * threads and the test on its own. One mutex guards the answers, hold flags and records; one
 * condition variable signals both new requests and a release. A handler records its request, then
 * waits while its hold flag is set, and only then reads the status to send, so a test can see a
 * request arrive and still choose its answer.
 */
#include "support/report_host.h"

#include <chrono>

namespace fetchwell::testing {

ReportHost::ReportHost() {
  // host_ has its port since its own construction, so upload_url() is already final here, before
  // start().
  config_body_ = R"({"version":2,"server_url":")" + upload_url() + "\"}";
  host_.server().Get(
      "/bugreport/BugReport.php", [this](const httplib::Request& req, httplib::Response& res) {
        {
          // This lock must end before wait_while_held(), which takes the same non-recursive mutex.
          std::lock_guard lock(mutex_);
          config_requests_.push_back(
              {{req.params.begin(), req.params.end()}, req.get_header_value("User-Agent")});
          changed_.notify_all();
        }
        wait_while_held(hold_config_);
        std::lock_guard lock(mutex_);
        res.status = config_status_;
        res.set_content(config_body_, "application/json");
      });
  host_.server().Post("/upload", [this](const httplib::Request&, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    std::vector<FormPart> parts;
    // The header callback opens a part; the data callback may run several times for one part, so
    // it appends.
    reader(
        [&](const httplib::MultipartFormData& header) {
          parts.push_back({header.name, header.filename, header.content_type, ""});
          return true;
        },
        [&](const char* data, std::size_t length) {
          parts.back().content.append(data, length);
          return true;
        });
    {
      std::lock_guard lock(mutex_);
      uploads_.push_back(std::move(parts));
      changed_.notify_all();
    }
    wait_while_held(hold_upload_);
    std::lock_guard lock(mutex_);
    res.status = upload_status_;
  });
  host_.start();
}

ReportHost::~ReportHost() {
  // stop() joins the server thread, which waits for running handlers, so a handler still held here
  // would block it.
  release();
  host_.stop();
}

void ReportHost::answer_config(int status, std::string body) {
  std::lock_guard lock(mutex_);
  config_status_ = status;
  config_body_ = std::move(body);
}

void ReportHost::answer_upload(int status) {
  std::lock_guard lock(mutex_);
  upload_status_ = status;
}

void ReportHost::hold_config() {
  std::lock_guard lock(mutex_);
  hold_config_ = true;
}

void ReportHost::hold_upload() {
  std::lock_guard lock(mutex_);
  hold_upload_ = true;
}

void ReportHost::release() {
  std::lock_guard lock(mutex_);
  hold_config_ = false;
  hold_upload_ = false;
  changed_.notify_all();
}

// The flag comes by reference so that each wake-up reads its current value under the lock; a copy
// would not see release().
void ReportHost::wait_while_held(const bool& held) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !held; });
}

std::vector<ConfigRequest> ReportHost::config_requests() const {
  std::lock_guard lock(mutex_);
  return config_requests_;
}

std::vector<std::vector<FormPart>> ReportHost::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// The predicate is tested before waiting, so a request recorded earlier returns true at once; a
// timeout returns false.
bool ReportHost::wait_for_config_request(int seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(seconds),
                           [&] { return !config_requests_.empty(); });
}

}  // namespace fetchwell::testing
