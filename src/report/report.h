// The bug report: when an installation fails, the installer's own log file goes, gzip
// compressed, to the maker's error-report service, whose upload address is asked for at the
// start of every installation. Both requests take the run's proxy resolver (net/proxy_resolver.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "core/build_settings.h"
#include "core/result.h"
#include "platform/folders.h"

namespace fetchwell {

// Long enough for a log of a few hundred kilobytes, compressed, over a slow line; short enough
// that a dead report host holds the failure message only briefly.
inline constexpr std::chrono::milliseconds kReportUploadTimeout{30000};

struct ReportSettings {
  std::string config_url{kReportConfigUrl};
  std::string email{kReportEmail};
  Platform platform = current_platform();  // where the log file lives
  std::chrono::milliseconds upload_timeout = kReportUploadTimeout;
};

// Asks the configuration endpoint for the upload address (for `app_id` + ".installer").
Result<std::string> get_bug_report_config(const ReportSettings& settings, const std::string& app_id,
                                          const std::string& version);

// Posts the compressed log of the installer of `name` to `server_url`; fails only in transport.
// A missing log file sends nothing.
Result<void> report_error_to_server(const ReportSettings& settings, const std::string& server_url,
                                    const std::string& app_id, const std::string& name,
                                    const std::string& version);

}  // namespace fetchwell
