// The client recipe against real loopback hosts: which proxy each scheme takes, proxy values
// refused at creation, the read time-out, redirects, TLS verification, the user agent, and
// whether a failed request had an answer.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "support/proxy_environment.h"
#include "support/silent_listener.h"
#include "support/test_support.h"
#include "support/tls_host.h"

namespace fetchwell {
namespace {

// What a plain GET got: its status, the final response's headers and the whole body.
struct HttpResponse {
  long status = 0;
  HeaderMap headers;
  std::string body;
};

Result<HttpResponse> http_get(const HttpClient& client, const std::string& url) {
  Request request(client, url);
  HttpResponse response;
  auto status = request.perform([&](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  });
  if (!status) return status.failure();
  response.status = status.value();
  response.headers = request.headers();
  return response;
}

using namespace std::chrono_literals;
using testing::ProxyEnvironment;
using testing::TestHost;

// A forward proxy that answers every request itself and records "METHOD target" of each, so
// a plain-HTTP request shows up with its absolute-form target and a tunnel as CONNECT.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::function<void(httplib::Response&)> answer = nullptr) {
    host_.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      seen_.push_back(req.method + " " + req.target);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    host_.server().Get(".*", [answer](const httplib::Request&, httplib::Response& res) {
      if (answer) {
        answer(res);
      } else {
        res.set_content("via proxy", "text/plain");
      }
    });
    host_.start();
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }
  int port() const { return host_.port(); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
  TestHost host_;
};

// Holds a handler until the test lets it go (or ten seconds pass).
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    open_changed_.wait_for(lock, 10s, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    open_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_changed_;
  bool open_ = false;
};

// Opens the gate when it goes out of scope, before the host that waits on it is stopped.
struct GateOpener {
  Gate& gate;
  ~GateOpener() { gate.open(); }
};

HttpClient client_or_die() {
  auto client = create_http_client();
  EXPECT_TRUE(client.ok()) << client.error();
  return client.ok() ? client.value() : HttpClient{};
}

TEST(HttpClientRecipe, ProgramSettings) {
  ProxyEnvironment env;
  const HttpClient client = client_or_die();
  EXPECT_EQ(client.connect_timeout, 30s);
  EXPECT_EQ(client.read_timeout, 30s);
  EXPECT_EQ(client.max_redirects, 10);
  ASSERT_TRUE(client.proxies);
  EXPECT_FALSE(client.proxies->environment().speaks());
  EXPECT_TRUE(client.ca_file.empty());
}

TEST(HttpClientRecipe, SendsTheUserAgentAndNoOtherAddedHeaders) {
  ProxyEnvironment env;
  TestHost host;
  std::string agent;
  bool asked_for_encoding = true;
  host.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    agent = req.get_header_value("User-Agent");
    asked_for_encoding = req.has_header("Accept-Encoding");
    res.set_content("ok", "text/plain");
  });
  host.start();
  auto response = http_get(client_or_die(), host.url("/"));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Fetchwell/0.0.1");
  EXPECT_FALSE(asked_for_encoding);
}

struct ProxyCase {
  const char* name;
  // Values: "PROXY" stands for the recording proxy, "BARE" and "LOCALHOST" for it without a
  // scheme (127.0.0.1:port, localhost:port), "DEAD" for a proxy port that refuses.
  std::map<std::string, std::string> env;
  bool via_proxy;
};

TEST(HttpClientProxy, PlainHttpTakesTheHttpProxyOnly) {
  const ProxyCase cases[] = {
      {"upper-case variable", {{"HTTP_PROXY", "PROXY"}}, true},
      {"lower-case variable", {{"http_proxy", "PROXY"}}, true},
      {"upper case wins over lower", {{"HTTP_PROXY", "PROXY"}, {"http_proxy", "DEAD"}}, true},
      {"upper case not valid text counts as unset",
       {{"HTTP_PROXY", "\xff\xfe"}, {"http_proxy", "PROXY"}},
       true},
      {"NO_PROXY exempts from HTTP_PROXY too, as curl and wget read it",
       {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "*"}},
       false},
      {"a NO_PROXY that names other hosts leaves HTTP_PROXY in charge",
       {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "example.com,10.0.0.0/8,127.0.0.1:1"}},
       true},
      {"only an https proxy: direct, discovery off",
       {{"HTTPS_PROXY", "PROXY"}, {"ALL_PROXY", "DEAD"}, {"all_proxy", "DEAD"}},
       false},
      {"only a lower-case https proxy: direct", {{"https_proxy", "PROXY"}}, false},
      {"no proxy variable at all: direct", {}, false},
      {"neither of ours set: ALL_PROXY serves", {{"ALL_PROXY", "PROXY"}}, true},
      {"upper-case ALL_PROXY wins over lower",
       {{"ALL_PROXY", "PROXY"}, {"all_proxy", "DEAD"}},
       true},
      {"NO_PROXY exempts a host from ALL_PROXY",
       {{"ALL_PROXY", "DEAD"}, {"NO_PROXY", "example.com, 127.0.0.1"}},
       false},
      {"upper-case NO_PROXY wins over lower",
       {{"ALL_PROXY", "PROXY"}, {"NO_PROXY", "example.com"}, {"no_proxy", "127.0.0.1"}},
       true},
      {"empty upper case counts as unset: the lower case serves",
       {{"HTTP_PROXY", ""}, {"http_proxy", "PROXY"}},
       true},
      {"white space only counts as unset",
       {{"HTTP_PROXY", " \t\n"}, {"http_proxy", "PROXY"}},
       true},
      {"every variable empty: direct",
       {{"HTTP_PROXY", ""},
        {"http_proxy", " "},
        {"HTTPS_PROXY", ""},
        {"https_proxy", ""},
        {"ALL_PROXY", ""},
        {"all_proxy", "\t"},
        {"NO_PROXY", ""},
        {"no_proxy", ""}},
       false},
      // libcurl's own reading took an empty http_proxy as "no proxy" and went past ALL_PROXY,
      // and a blank one as a proxy address that failed the request.
      {"an empty http_proxy does not hide ALL_PROXY",
       {{"http_proxy", ""}, {"ALL_PROXY", "PROXY"}},
       true},
      {"a blank http_proxy is not a proxy address", {{"http_proxy", "  "}}, false},
      {"an empty HTTPS_PROXY does not switch ALL_PROXY off",
       {{"HTTPS_PROXY", ""}, {"ALL_PROXY", "PROXY"}},
       true},
      {"an empty NO_PROXY lets the lower-case one exempt",
       {{"ALL_PROXY", "DEAD"}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}},
       false},
      {"an address without a scheme is an http proxy", {{"HTTP_PROXY", "BARE"}}, true},
      {"a host name without a scheme too", {{"http_proxy", "LOCALHOST"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingProxy proxy;
    const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    std::map<std::string, std::string> env;
    const std::map<std::string, std::string> stand_ins = {
        {"PROXY", proxy.address()},
        {"BARE", proxy.address().substr(std::string("http://").size())},
        {"LOCALHOST", "localhost:" + std::to_string(proxy.port())},
        {"DEAD", dead}};
    for (const auto& [name, value] : c.env) {
      env[name] = stand_ins.contains(value) ? stand_ins.at(value) : value;
    }
    ProxyEnvironment scoped(env);
    TestHost origin;
    int direct = 0;
    origin.server().Get("/feed.yml", [&](const httplib::Request&, httplib::Response& res) {
      ++direct;
      res.set_content("direct", "text/plain");
    });
    origin.start();

    auto client = create_http_client();
    ASSERT_TRUE(client.ok()) << client.error();
    auto response = http_get(client.value(), origin.url("/feed.yml"));
    ASSERT_TRUE(response.ok()) << response.error();
    if (c.via_proxy) {
      EXPECT_EQ(response.value().body, "via proxy");
      EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET " + origin.url("/feed.yml")});
      EXPECT_EQ(direct, 0);
    } else {
      EXPECT_EQ(response.value().body, "direct");
      EXPECT_TRUE(proxy.seen().empty());
      EXPECT_EQ(direct, 1);
    }
  }
}

// A plain-HTTP address that redirects to HTTPS: the second hop must not ride the HTTP proxy.
TEST(HttpClientProxy, EachRedirectHopTakesTheProxyOfItsOwnScheme) {
  const std::string https_target =
      "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/next.yml";
  RecordingProxy proxy([&](httplib::Response& res) { res.set_redirect(https_target); });
  ProxyEnvironment env({{"HTTP_PROXY", proxy.address()}});
  const std::string start = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/a";

  Request request(client_or_die(), start);
  auto status = request.perform(nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(request.responded());
  EXPECT_NE(status.error().find("request to " + https_target + " failed"), std::string::npos)
      << status.error();
  EXPECT_EQ(proxy.seen(), std::vector<std::string>{"GET " + start});
}

TEST(HttpClientProxy, ValuesThatAreNotProxyAddressesFailAtCreation) {
  struct Case {
    const char* variable;
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP_PROXY", "not a proxy", "not an absolute address"},
      {"ALL_PROXY", "proxy host", "not an absolute address"},
      {"http_proxy", "127.0.0.1:3128 x", "not an absolute address"},
      {"HTTPS_PROXY", "ftp://127.0.0.1:21", "unsupported scheme \"ftp\""},
      {"https_proxy", "http://user:secret@127.0.0.1:3128/some/path", "a path is not allowed"},
      {"HTTP_PROXY", "http://127.0.0.1:3128/?x=1", "a query or fragment is not allowed"},
      {"HTTPS_PROXY", "http://:3128", "not an absolute address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ProxyEnvironment env(std::map<std::string, std::string>{{c.variable, c.value}});
    auto client = create_http_client();
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().find("invalid proxy address in " + std::string(c.variable) + ": "), 0u)
        << client.error();
    EXPECT_NE(client.error().find(c.reason), std::string::npos) << client.error();
    EXPECT_EQ(client.kind(), FailureKind::usage);
    // The value may carry a password; the message reaches the page and the uploaded log.
    EXPECT_EQ(client.error().find("secret"), std::string::npos) << client.error();
  }
}

TEST(HttpClientProxy, ProxyAddressesAreAccepted) {
  struct Case {
    const char* value;
    const char* proxy;  // as the client uses it
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://proxy.example:8080/", "http://proxy.example:8080/"},
      {"https://user:pass@proxy.example", "https://user:pass@proxy.example"},
      {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      // Without a scheme, as curl and the common clients read it: a plain-HTTP proxy.
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"localhost:3128", "http://localhost:3128"},
      {"user:pass@proxy.example", "http://user:pass@proxy.example"},
      // White space around a value, as a careless export leaves it, is not part of it.
      {" http://127.0.0.1:3128\n", "http://127.0.0.1:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ProxyEnvironment env({{"HTTP_PROXY", c.value}, {"https_proxy", c.value}});
    auto client = create_http_client();
    ASSERT_TRUE(client.ok()) << client.error();
    EXPECT_EQ(client.value().proxies->environment().http, c.proxy);
    EXPECT_EQ(client.value().proxies->environment().https, c.proxy);
  }
}

// A failed request names its cause, so that the log tells a support desk what went wrong.
TEST(HttpClientErrors, NameTheirCause) {
  testing::TlsHost tls("IP:127.0.0.1");
  tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  tls.start();
  const std::string closed = "127.0.0.1:" + std::to_string(testing::closed_port());
  const std::string refused = "http://" + closed + "/feed.yml";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string url;
    std::string error_start;
    RequestFailure failure;  // whether waiting could help
    FailureKind kind;
  };
  const Case cases[] = {
      {"nobody listens",
       {},
       refused,
       "request to " + refused + " failed: connection error: ",
       RequestFailure::kRefused,
       FailureKind::unreachable},
      {"the proxy is dead",
       {{"HTTP_PROXY", "http://user:secret@" + closed}},
       "http://127.0.0.1:1/feed.yml",
       "request to http://127.0.0.1:1/feed.yml failed: proxy error (" + closed + "): ",
       RequestFailure::kRefused,
       FailureKind::unreachable},
      {"a self-signed certificate",
       {},
       tls.url("/"),
       "request to " + tls.url("/") + " failed: certificate error: ",
       RequestFailure::kPermanent,
       FailureKind::unreachable},
      {"no scheme",
       {},
       "127.0.0.1/feed.yml",
       "request to 127.0.0.1/feed.yml failed: not an absolute address",
       RequestFailure::kPermanent,
       FailureKind::bad_feed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    Request request(client_or_die(), c.url);
    auto status = request.perform(nullptr);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().find(c.error_start), 0u) << status.error();
    EXPECT_EQ(status.error().find("secret"), std::string::npos) << status.error();
    EXPECT_EQ(request.failure(), c.failure);
    EXPECT_EQ(status.kind(), c.kind);
  }
}

// A client asked to stop ends its requests at once, in the middle of a silent answer too.
TEST(HttpClientStop, EndsARequestThatWaitsForItsHost) {
  ProxyEnvironment env;
  testing::SilentListener listener;
  std::stop_source stop;
  HttpClient client = client_or_die();
  client.stop = stop.get_token();
  // Stopped once the request is waiting for its answer.
  std::jthread stopper([&] {
    EXPECT_TRUE(listener.wait_for_request(5s));
    stop.request_stop();
  });
  Request request(client, listener.url("/archive.zip"));
  const auto start = std::chrono::steady_clock::now();
  auto status = request.perform(nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(status.kind(), FailureKind::interrupted);
  EXPECT_EQ(request.failure(), RequestFailure::kStopped);
  EXPECT_EQ(status.error(), "request to " + listener.url("/archive.zip") + " was interrupted");
}

// "My App.zip" is sent the way the URL standard writes it, not refused.
TEST(HttpClientRequest, SendsAddressesPercentEncoded) {
  ProxyEnvironment env;
  TestHost host;
  std::vector<std::string> targets;
  host.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    targets.push_back(req.target);
    res.set_content("ok", "text/plain");
  });
  host.start();
  for (const std::string path : {"/dl/My App.zip", "/dl/My%20App.zip"}) {
    auto response = http_get(client_or_die(), host.url(path));
    ASSERT_TRUE(response.ok()) << response.error();
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/dl/My%20App.zip", "/dl/My%20App.zip"}));
}

TEST(HttpClientReadTimeout, SteadyDripIsNotCutOffButSilenceIs) {
  ProxyEnvironment env;
  Gate gate;
  TestHost host;
  GateOpener opener{gate};
  constexpr int kDrops = 25;  // one every 100 ms: 2.5 s in all, past the 1 s time-out
  host.server().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == kDrops) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(100ms);
      return sink.write("x", 1);
    });
  });
  host.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("x", 1);
                                       gate.wait();
                                       return false;
                                     });
  });
  host.start();
  HttpClient client = client_or_die();
  client.read_timeout = 1s;

  const auto drip_start = std::chrono::steady_clock::now();
  auto drip = http_get(client, host.url("/drip"));
  ASSERT_TRUE(drip.ok()) << drip.error();
  EXPECT_EQ(drip.value().body, std::string(kDrops, 'x'));
  EXPECT_GT(std::chrono::steady_clock::now() - drip_start, 2s);

  const auto silent_start = std::chrono::steady_clock::now();
  Request silent(client, host.url("/silent"));
  std::string received;
  auto status = silent.perform([&](std::string_view chunk) {
    received += chunk;
    return true;
  });
  ASSERT_FALSE(status.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - silent_start, 8s);
  EXPECT_EQ(received, "x");
  EXPECT_TRUE(silent.responded());
  EXPECT_EQ(status.error(), "reading the response from " + host.url("/silent") +
                                " timed out: nothing received for 1 s");
}

TEST(HttpClientReadTimeout, NoAnswerAfterConnectingIsATimeOutWithoutResponse) {
  ProxyEnvironment env;
  testing::SilentListener listener;
  HttpClient client = client_or_die();
  client.read_timeout = 1s;
  Request request(client, listener.url("/feed.yml"));
  const auto start = std::chrono::steady_clock::now();
  auto status = request.perform(nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_FALSE(request.responded());
  EXPECT_EQ(status.error(),
            "request to " + listener.url("/feed.yml") + " timed out: nothing received for 1 s");
}

TEST(HttpClientResponse, WhetherAFailedOrErrorRequestGotAnAnswer) {
  ProxyEnvironment env;
  TestHost host;
  host.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  host.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("0123456789", 10);
                               return false;  // drop the connection with 90 bytes owed
                             });
  });
  host.start();
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/feed.yml";
  struct Case {
    std::string url;
    bool ok;
    long status;
    bool responded;
    std::string error_prefix;
  };
  const Case cases[] = {
      {host.url("/missing"), true, 404, true, ""},
      {host.url("/cut"), false, 0, true,
       "reading the response from " + host.url("/cut") + " failed: "},
      {refused, false, 0, false, "request to " + refused + " failed: "},
      {"127.0.0.1:1/no-scheme", false, 0, false,
       "request to 127.0.0.1:1/no-scheme failed: not an absolute address"},
      {"ftp://127.0.0.1/a.zip", false, 0, false,
       "request to ftp://127.0.0.1/a.zip failed: unsupported scheme ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request request(client_or_die(), c.url);
    auto status = request.perform(nullptr);
    ASSERT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.error());
    if (c.ok) {
      EXPECT_EQ(status.value(), c.status);
    } else {
      EXPECT_EQ(status.error().find(c.error_prefix), 0u) << status.error();
    }
    EXPECT_EQ(request.responded(), c.responded);
  }
}

TEST(HttpClientRedirects, FollowsTenInARowAndNoMore) {
  ProxyEnvironment env;
  TestHost host;
  host.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_header("X-Final", "yes");
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1), left % 2 ? 302 : 301);
      res.set_content("redirect body", "text/plain");
    }
  });
  host.start();

  auto ten = http_get(client_or_die(), host.url("/hop/10"));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(ten.value().status, 200);
  EXPECT_EQ(ten.value().body, "arrived");  // no redirect body mixed in
  EXPECT_EQ(ten.value().headers.at("x-final"), "yes");

  Request eleven(client_or_die(), host.url("/hop/11"));
  auto status = eleven.perform(nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(),
            "request to " + host.url("/hop/11") + " failed: more than 10 redirects");
  EXPECT_FALSE(eleven.responded());
}

TEST(HttpClientTls, CertificatesAndHostNamesAreVerified) {
  ProxyEnvironment env;
  struct Case {
    const char* name;
    const char* subject_alt_name;
    bool trusted;
    bool ok;
  };
  const Case cases[] = {
      {"trusted certificate for this address", "IP:127.0.0.1", true, true},
      {"self-signed, not in the system store", "IP:127.0.0.1", false, false},
      {"trusted certificate for another name", "DNS:other.example", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TlsHost host(c.subject_alt_name);
    int served = 0;
    host.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
      ++served;
      res.set_content("secure", "text/plain");
    });
    host.start();
    HttpClient client = client_or_die();
    if (c.trusted) client.ca_file = host.ca_file();
    auto response = http_get(client, host.url("/"));
    ASSERT_EQ(response.ok(), c.ok) << (response.ok() ? "" : response.error());
    if (c.ok) {
      EXPECT_EQ(response.value().body, "secure");
    }
    EXPECT_EQ(served, c.ok ? 1 : 0);
  }
}

}  // namespace
}  // namespace fetchwell
