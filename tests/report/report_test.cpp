/*
 * Drives both halves of an error report against a local ReportHost: asking the configuration
 * address where to send, then posting a form with the compressed installer log to that address.
 * The two fixtures prepare settings that point at the host, and the tests compare what the host
 * recorded, what was logged and what the call returned. The upload tests pass the host's address
 * directly, so they do not depend on the configuration step. The last test lets the real logger
 * write the file, which ties its location to the one the report reads.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/identity.h"
#include "core/log.h"
#include "platform/folders.h"
#include "support/gunzip.h"
#include "support/report_host.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::gunzip;

using testing::FormPart;
using testing::LogCapture;
using testing::read_file;
using testing::ReportHost;
using testing::TempHome;
using testing::write_file;

class ReportConfigTest : public ::testing::Test {
 protected:
  ReportSettings settings() const { return {host_.config_url(), "x@example.com", Platform::mac}; }
  LogCapture log_;
  ReportHost host_;
};

TEST_F(ReportConfigTest, AsksWithTheThreeKeysAndNoUserAgentOfOurs) {
  auto url = get_bug_report_config(settings(), "a.b.c", "1.1.1");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url.value(), host_.upload_url());
  const auto requests = host_.config_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The identifier goes in as "a.b.c" and is sent with ".installer" appended. Comparing the whole
  // multimap makes an additional or repeated key fail too, while the order of arrival does not
  // matter.
  EXPECT_EQ(requests[0].params,
            (std::multimap<std::string, std::string>{{"appIdentifier", "a.b.c.installer"},
                                                     {"reqType", "getconfig"},
                                                     {"versionNubmer", "1.1.1"}}));
  EXPECT_EQ(requests[0].user_agent.find("Fetchwell"), std::string::npos);
  EXPECT_TRUE(log_.has_message("start get bug report config, a.b.c.installer, 1.1.1"));
}

TEST_F(ReportConfigTest, AcceptsOnlyVersionTwoWithAnAddress) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> url;  // nothing: refused
    bool logged;                     // "Failed to get bug report config"
  };
  // A refusal is logged when the status is not 200, or when the body is readable but has another
  // version or an empty address. Fields that are absent or of the wrong kind are refused without
  // that line. The 404 row has an empty body and is still logged, so the status counts before the
  // body. 4294967298 is 2^32 + 2, which would pass for version 2 if it were cut to 32 bits.
  const std::vector<Case> cases = {
      {200, R"({"version":2,"server_url":"https://r.example/up","extra":[1,2]})",
       "https://r.example/up", false},
      {200, R"({"version":1,"server_url":"https://r.example/up"})", std::nullopt, true},
      {200, R"({"version":3,"server_url":"https://r.example/up"})", std::nullopt, true},
      {200, R"({"version":2,"server_url":""})", std::nullopt, true},
      {500, R"({"version":2,"server_url":"https://r.example/up"})", std::nullopt, true},
      {404, "", std::nullopt, true},
      {200, R"({"version":-2,"server_url":"https://r.example/up"})", std::nullopt, false},
      {200, R"({"version":4294967298,"server_url":"https://r.example/up"})", std::nullopt, false},
      {200, R"({"version":"2","server_url":"https://r.example/up"})", std::nullopt, false},
      {200, R"({"server_url":"https://r.example/up"})", std::nullopt, false},
      {200, R"({"version":2})", std::nullopt, false},
      {200, "<html>not json</html>", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row, so a line logged for an earlier row cannot satisfy the check
    // at the end of the loop.
    LogCapture log;
    host_.answer_config(c.status, c.body);
    auto url = get_bug_report_config(settings(), "a.b.c", "1.1.1");
    // Stops the test on a mismatch, because the branches below read value() or error() according
    // to what the row expects.
    ASSERT_EQ(url.ok(), c.url.has_value()) << c.status << " " << c.body;
    if (c.url) {
      EXPECT_EQ(url.value(), *c.url);
    } else if (c.logged) {
      EXPECT_EQ(url.error(), "Failed to get bug report config");
    }
    EXPECT_EQ(log.has_message("Failed to get bug report config"), c.logged) << c.body;
  }
}

TEST_F(ReportConfigTest, AnUnreachableEndpointIsAnErrorWithoutALogLine) {
  ReportSettings unreachable = settings();
  // Nothing listens on this port, so the request fails without any HTTP status, unlike the refused
  // answers in the table above.
  unreachable.config_url =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/bugreport/BugReport.php";
  EXPECT_FALSE(get_bug_report_config(unreachable, "a.b.c", "1.1.1"));
  EXPECT_FALSE(log_.contains("Failed to get bug report config"));
}

class ReportUploadTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the path and the content are ready
  // to be written.
  ReportUploadTest() {
    std::filesystem::create_directories(log_path_.parent_path());
    write_file(log_path_, log_content_);
  }
  ReportSettings settings() const { return {host_.config_url(), "x@example.com", Platform::mac}; }

  // Must stay ahead of log_path_, whose initialiser reads it. The log path is built from the
  // identifier "a.b.c" and the name "Some App" that the tests pass, each with its installer
  // suffix.
  TempHome home_;
  std::filesystem::path log_path_ =
      home_.path() / "Library" / "Logs" / "a.b.c.installer" / "Some App Installer.log";
  std::string log_content_ =
      "[2024-01-01][00:00:00][INFO][fetchwell] line\n" + testing::compressible_bytes(5000);
  LogCapture log_;
  ReportHost host_;
};

TEST_F(ReportUploadTest, PostsTheFormInOrderWithTheCompressedLog) {
  // Sent twice so that the guid of one report can be compared with that of the next.
  ASSERT_TRUE(report_error_to_server(settings(), host_.upload_url(), "a.b.c", "Some App", "1.1.1"));
  ASSERT_TRUE(report_error_to_server(settings(), host_.upload_url(), "a.b.c", "Some App", "1.1.1"));

  const auto uploads = host_.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  const auto& parts = uploads[0];
  std::vector<std::string> names;
  for (const auto& part : parts) names.push_back(part.name);
  // Fixes the order and number of the parts; the checks below index up to parts[8] and rely on it.
  ASSERT_EQ(names, (std::vector<std::string>{"app_id", "app_detail_name", "app_version", "email",
                                             "error_code", "os_type", "guid", "uid", "upload1"}));
  const std::vector<std::string> values = {"a.b.c.installer", "Some App", "1.1.1",
                                           "x@example.com",   "9999",     "mac"};
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(parts[i].content, values[i]);
  EXPECT_EQ(parts[7].content, "00:00:00:00:00:00");
  for (const auto& part : parts) EXPECT_EQ(part.content_type, "") << part.name;
  EXPECT_EQ(parts[8].filename, "a.b.c.installer-mac.zip");
  // The part's file name ends in .zip, but its content is a gzip stream, which must unpack to the
  // entire log.
  EXPECT_EQ(gunzip(parts[8].content), log_content_);
  EXPECT_NE(parts[6].content, uploads[1][6].content) << "each report has its own guid";
  EXPECT_EQ(uploads[1][7].content, "00:00:00:00:00:00");
  EXPECT_TRUE(log_.has_message("log path is \"" + log_path_.string() + "\""));
  EXPECT_TRUE(log_.has_message("report data sent successfully!"));
}

// Once the host has answered, the call succeeds whatever the outcome: a 500 shows only in the log.
TEST_F(ReportUploadTest, AnErrorStatusIsOnlyLogged) {
  host_.answer_upload(500);
  EXPECT_TRUE(report_error_to_server(settings(), host_.upload_url(), "a.b.c", "Some App", "1"));
  EXPECT_TRUE(log_.has_message("Failed to send form data: 500"));
  EXPECT_FALSE(log_.contains("report data sent successfully!"));
}

// A missing log counts as success with nothing posted. The path is logged all the same, which
// tells a reader where the file was looked for.
TEST_F(ReportUploadTest, NoLogFileSendsNothing) {
  std::filesystem::remove(log_path_);
  EXPECT_TRUE(report_error_to_server(settings(), host_.upload_url(), "a.b.c", "Some App", "1"));
  EXPECT_TRUE(host_.uploads().empty());
  EXPECT_TRUE(log_.has_message("log path is \"" + log_path_.string() + "\""));
}

TEST_F(ReportUploadTest, ATransportFailureIsReturned) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/x";
  EXPECT_FALSE(report_error_to_server(settings(), dead, "a.b.c", "Some App", "1"));
  // An address with a file scheme has to fail as well, even where the named file exists and could
  // be read.
  EXPECT_FALSE(report_error_to_server(settings(), "file:///etc/passwd", "a.b.c", "Some App", "1"));
}

TEST_F(ReportUploadTest, AHostThatNeverAnswersIsGivenUpOnAtTheBound) {
  host_.hold_upload();
  ReportSettings bounded = settings();
  bounded.upload_timeout = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();

  auto result = report_error_to_server(bounded, host_.upload_url(), "a.b.c", "Some App", "1");

  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result);
  // The bound is 1000 ms. The lower limit allows 100 ms of timing slack and shows that the call
  // really waited; the upper one leaves room for a slow machine.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(host_.uploads().size(), 1u) << "the form had arrived in full";
}

TEST(ReportLogFileTest, ReadsTheFileTheLoggerWrites) {
  TempHome home;
  // The installer's own identity: appId + ".installer" and name + " Installer".
  const std::string app_id(kBundleIdentifier.substr(0, kBundleIdentifier.rfind('.')));
  // Cutting at the last space keeps a name of several words whole: "Some App Installer" would give
  // "Some App". The report call adds the suffixes back, so it should arrive at the logger's own
  // file.
  const std::string name(kProductName.substr(0, kProductName.rfind(' ')));
  auto setup = log::default_setup(false, log_dir(current_platform(), kBundleIdentifier));
  ASSERT_TRUE(setup) << setup.error();
  setup.value().to_stdout = false;
  ASSERT_TRUE(log::setup(setup.value()));
  log::get(log::kMain)->info("a line the report must carry");
  ReportHost host;

  ASSERT_TRUE(report_error_to_server({host.config_url(), "x@example.com", current_platform()},
                                     host.upload_url(), app_id, name, "1.1.1"));

  const auto uploads = host.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const std::string sent = gunzip(uploads[0].back().content);
  EXPECT_NE(sent.find("a line the report must carry"), std::string::npos);
  // The logger may add lines after the report has read the file, such as the one about the
  // successful upload, so only as many bytes as were sent are compared.
  EXPECT_EQ(sent, read_file(setup.value().dir / setup.value().file_name).substr(0, sent.size()));
}

}  // namespace
}  // namespace fetchwell
