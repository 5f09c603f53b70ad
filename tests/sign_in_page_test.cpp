// The real program (`fetchwell --silent`) on a network that answers with its own sign-in page, as
// a hotel's or an airport's Wi-Fi does: whether the page comes in the feed's place, after a
// redirect to the network's own host, or in an archive's place, the run ends with `sign_in`
// (exit 13), never `bad_feed`, and the page's bytes are never taken for the archive's.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/release_host.h"
#include "support/sample_release.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ProgramRun;
using testing::ReleaseHost;
using testing::SampleRelease;
using testing::TestHost;

constexpr const char* kSignInPage =
    "<!DOCTYPE html>\n<html><head><title>Guest Wi-Fi</title></head>\n"
    "<body><h1>Sign in</h1><form method=post><input name=room></form></body></html>\n";

// The network's own host: its sign-in page at /login, typed as `type`.
void serve_sign_in_page(TestHost& portal, const std::string& type) {
  portal.server().Get("/login", [type](const httplib::Request&, httplib::Response& res) {
    res.set_content(kSignInPage, type);
  });
}

SampleRelease small_release() {
  SampleRelease release;
  release.application = {{"Orvella.app/Contents/Info.plist", "new plist"}};
  release.components = {{"engine", {{"engine/core.bin", "new engine"}}}};
  return release;
}

TEST(SignInPageInstall, ANetworksSignInPageWhereTheFeedOrAnArchiveWasDueIsSignInNotABadFeed) {
  struct Case {
    const char* name;
    // Sets the network up; gives the feed's address and the text the message must name.
    std::function<std::pair<std::string, std::string>(TestHost& portal, TestHost& site,
                                                      ReleaseHost& host)>
        setup;
  };
  const Case cases[] = {
      {"the feed answered 200 text/html",
       [](TestHost&, TestHost& site, ReleaseHost&) {
         site.server().Get("/release/latest-mac.yml",
                           [](const httplib::Request&, httplib::Response& res) {
                             res.set_content(kSignInPage, "text/html; charset=utf-8");
                           });
         return std::pair{site.url("/release/latest-mac.yml"), std::string("web page")};
       }},
      {"the feed answered with a page that says it is HTML only in its first bytes",
       [](TestHost&, TestHost& site, ReleaseHost&) {
         site.server().Get("/release/latest-mac.yml",
                           [](const httplib::Request&, httplib::Response& res) {
                             res.set_content(std::string("\xEF\xBB\xBF\n  ") + kSignInPage,
                                             "application/octet-stream");
                           });
         return std::pair{site.url("/release/latest-mac.yml"), std::string("web page")};
       }},
      {"the feed redirected to another host's sign-in page",
       [](TestHost& portal, TestHost& site, ReleaseHost&) {
         serve_sign_in_page(portal, "text/html");
         const std::string login =
             "http://localhost:" + std::to_string(portal.port()) + "/login?next=feed";
         site.server().Get("/release/latest-mac.yml",
                           [login](const httplib::Request&, httplib::Response& res) {
                             res.set_redirect(login, 302);
                           });
         return std::pair{site.url("/release/latest-mac.yml"), login};
       }},
      {"the feed answered 511 Network Authentication Required",
       [](TestHost&, TestHost& site, ReleaseHost&) {
         site.server().Get("/release/latest-mac.yml",
                           [](const httplib::Request&, httplib::Response& res) {
                             res.status = 511;
                             res.set_content(kSignInPage, "text/html");
                           });
         return std::pair{site.url("/release/latest-mac.yml"), std::string("web page")};
       }},
      {"an archive redirected to another host's sign-in page",
       [](TestHost& portal, TestHost& site, ReleaseHost& host) {
         serve_sign_in_page(portal, "text/html");
         const std::string login =
             "http://localhost:" + std::to_string(portal.port()) + "/login?next=app";
         site.server().Get("/app.7z", [login](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(login, 302);
         });
         const std::string feed = testing::publish_release(host, "/release", small_release());
         std::string text = host.served("/release/latest-mac.yml");
         const std::string archive = "url: app.7z";
         text.replace(text.find(archive), archive.size(), "url: " + site.url("/app.7z"));
         host.put("/release/latest-mac.yml", text);
         return std::pair{feed, std::string("Download failed")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The home goes after the hosts have stopped: their library closes sockets out of the thread
    // checker's sight, and a folder listed later may be given one of their numbers.
    testing::TempDir home;
    TestHost portal;
    TestHost site;
    ReleaseHost host;
    const auto [feed, named] = c.setup(portal, site, host);
    portal.start();
    site.start();
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    // The built-in mirror, tried after a sign-in page as after no answer at all, goes to a proxy
    // that is not there: nothing leaves this machine.
    ProgramRun run(FETCHWELL_PROGRAM, {"--silent", "--progress", "json", "--feed-url", feed},
                   testing::program_environment(
                       home.path(), {"ALL_PROXY=" + dead_proxy, "NO_PROXY=127.0.0.1,localhost",
                                     "TRACE_URL=" + host.url("/track")}));
    const auto status = run.wait();

    ASSERT_EQ(status, 13) << run.err() << run.last_line();
    const json last = json::parse(run.last_line(), nullptr, false);
    EXPECT_EQ(last.value("kind", ""), "sign_in") << run.last_line();
    EXPECT_EQ(last.value("exit_code", 0), 13);
    const std::string message = last.value("message", "");
    EXPECT_NE(message.find(named), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(home.path() / "Applications" / "Orvella.app"));
    // Whatever is in the cache, it is not the page.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".log" && it->is_regular_file()) {
        EXPECT_EQ(testing::read_file(it->path()).find("Guest Wi-Fi"), std::string::npos)
            << it->path();
      }
    }
  }
}

}  // namespace
}  // namespace fetchwell
