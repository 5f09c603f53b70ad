// A loopback error-report service: the configuration endpoint and the upload address, with
// answers a test can change, hold back or withhold, and a record of every request in wire order.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fetchwell::testing {

struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct ConfigRequest {
  std::multimap<std::string, std::string> params;
  std::string user_agent;
};

class ReportHost {
 public:
  ReportHost();
  ~ReportHost();

  std::string config_url() const { return host_.url("/bugreport/BugReport.php"); }
  std::string upload_url() const { return host_.url("/upload"); }

  // The configuration answer; by default 200 with version 2 and upload_url().
  void answer_config(int status, std::string body);
  void answer_upload(int status);
  // Requests wait (without an answer) until release(); the destructor releases them too.
  void hold_config();
  void hold_upload();
  void release();

  std::vector<ConfigRequest> config_requests() const;
  std::vector<std::vector<FormPart>> uploads() const;
  // Waits up to `seconds` for at least one configuration request.
  bool wait_for_config_request(int seconds) const;

 private:
  void wait_while_held(const bool& held);

  TestHost host_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int config_status_ = 200;
  std::string config_body_;
  int upload_status_ = 200;
  bool hold_config_ = false;
  bool hold_upload_ = false;
  std::vector<ConfigRequest> config_requests_;
  std::vector<std::vector<FormPart>> uploads_;
};

}  // namespace fetchwell::testing
