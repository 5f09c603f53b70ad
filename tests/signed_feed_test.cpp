// Whole installations from a loopback release host with signed feeds: the installer's key decides
// which feed counts, the mirror stands in for a primary feed that fails its signature, and the
// mirror's digest is taken only from a signed mirror feed. Without a key nothing changes and no
// signature is ever asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/digest.h"
#include "pipeline/pipeline.h"
#include "support/archives.h"
#include "support/event_recorder.h"
#include "support/loopback_install.h"
#include "support/proxy_environment.h"
#include "support/release_host.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ReleaseHost;
using testing::SigningKey;

struct Archive {
  std::string bytes;
  std::string md5;
  std::string sha512;
};

Archive make_zip(const testing::ArchiveFiles& files) {
  testing::TempDir work;
  const auto path = work.path() / "made.zip";
  testing::make_archive(path, "zip", files);
  return {read_file(path), calc_md5(path, false).value(), calc_sha512(path, true).value()};
}

// What the host serves beside a feed.
enum class Signature {
  kGood,         // the installer's key signed these very bytes
  kFeedChanged,  // the installer's key signed the feed, then one byte of it changed
  kMissing,      // no signature file: 404
  kOtherKey,     // signed, by another key
  kMalformed,    // a signature file that holds no signature
};

struct Case {
  const char* name;
  bool key;  // the installer is built with a key
  Signature primary;
  std::optional<Signature> mirror;  // nothing: the mirror has no feed either
  bool stale_digest = false;        // the primary feed's digest of the engine is old
  std::string installs_from;        // "release" or "mirror", empty: the install fails
  std::function<std::string(const std::string& primary, const std::string& mirror)> error;
};

std::string mismatch(const std::string& url) {
  return "the signature of " + url + " does not match the installer's key";
}

std::string no_mirror(const std::string& mirror) {
  return "; the fallback " + mirror + " failed too: " + mirror + " answered 404 Not Found";
}

class SignedFeedTest : public ::testing::Test {
 protected:
  // A feed whose archives lie under `folder` on the host.
  std::string feed_text(const std::string& folder, const std::string& engine_md5) const {
    return "version: 3.0.0\nfiles:\n  - url: " + host_.url(folder + "/app.zip") +
           "\n    sha512: " + app_.sha512 + "\n    size: " + std::to_string(app_.bytes.size()) +
           "\ncomponments:\n  - role: engine\n    version: 1.0.0\n    url: " +
           host_.url(folder + "/engine.zip") + "\n    md5: " + engine_md5 +
           "\n    size: " + std::to_string(engine_.bytes.size()) + "\n";
  }

  // Puts the feed at `path` with the signature file that `signature` asks for.
  void publish_feed(const std::string& path, const std::string& text, Signature signature) {
    std::string served = text;
    switch (signature) {
      case Signature::kGood:
        host_.put(path + ".sig", testing::signature_file(key_, text));
        break;
      case Signature::kFeedChanged:
        served[served.find("3.0.0") + 4] = '1';
        host_.put(path + ".sig", testing::signature_file(key_, text));
        break;
      case Signature::kMissing:
        break;
      case Signature::kOtherKey:
        host_.put(path + ".sig", testing::signature_file(other_key_, text));
        break;
      case Signature::kMalformed:
        host_.put(path + ".sig", "not a signature\n");
        break;
    }
    host_.put(path, served);
  }

  // Archive requests under `folder`.
  std::size_t archive_requests(const std::string& folder) const {
    std::size_t count = 0;
    for (const auto& request : host_.requests()) {
      if (request.target.starts_with(folder + "/") && request.target.ends_with(".zip")) ++count;
    }
    return count;
  }

  std::size_t signature_requests(const std::string& prefix) const {
    std::size_t count = 0;
    for (const auto& request : host_.requests()) {
      if (request.target.starts_with(prefix + "/") && request.target.ends_with(".sig")) ++count;
    }
    return count;
  }

  testing::ProxyEnvironment no_proxies_;
  ReleaseHost host_;
  const SigningKey key_ = testing::make_signing_key();
  const SigningKey other_key_ = testing::make_signing_key();
  const Archive app_ = make_zip({{"Orvella Pro.app/Contents/Info.plist", "signed plist"}});
  const Archive engine_ = make_zip({{"engine/core.bin", "signed core"}});
};

TEST_F(SignedFeedTest, TheInstallersKeyDecidesWhichFeedCounts) {
  const std::string malformed_end = " is malformed: expected Base64 of 64 bytes";
  const Case cases[] = {
      {"good signature", true, Signature::kGood, std::nullopt, false, "release", nullptr},
      {"feed changed by one byte", true, Signature::kFeedChanged, std::nullopt, false, "",
       [](auto& p, auto& m) { return mismatch(p) + no_mirror(m); }},
      {"signature missing", true, Signature::kMissing, std::nullopt, false, "",
       [](auto& p, auto& m) {
         return "no signature for " + p + ": " + p + ".sig answered 404 Not Found" + no_mirror(m);
       }},
      {"signature of another key", true, Signature::kOtherKey, std::nullopt, false, "",
       [](auto& p, auto& m) { return mismatch(p) + no_mirror(m); }},
      {"malformed signature text", true, Signature::kMalformed, std::nullopt, false, "",
       [&](auto& p, auto& m) { return "the signature of " + p + malformed_end + no_mirror(m); }},
      {"primary bad, mirror good", true, Signature::kFeedChanged, Signature::kGood, false, "mirror",
       nullptr},
      {"both bad", true, Signature::kOtherKey, Signature::kFeedChanged, false, "",
       [](auto& p, auto& m) {
         return mismatch(p) + "; the fallback " + m + " failed too: " + mismatch(m);
       }},
      {"no key configured", false, Signature::kMalformed, std::nullopt, false, "release", nullptr},
      // The same wrong engine twice: the digest comes from the mirror, which must be signed.
      {"stale digest, signed mirror", true, Signature::kGood, Signature::kGood, true, "release",
       nullptr},
      {"stale digest, mirror signed by another key", true, Signature::kGood, Signature::kOtherKey,
       true, "",
       [](auto& p, auto&) {
         // The same wrong file twice, and no digest to replace the feed's.
         return "Download failed: " + p.substr(0, p.rfind('/')) +
                "/engine.zip: the file still fails its md5 digest after 2 attempts";
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Every case has addresses of its own, so no feed cached by an earlier one is used.
    const std::string prefix = "/case" + std::to_string(i);
    const std::string primary_path = prefix + "/release/latest-mac.yml";
    const std::string mirror_path = prefix + "/mirror/config/mac/music/player/acme/latest-mac.yml";
    for (const std::string folder : {"/release", "/mirror/files"}) {
      host_.put(prefix + folder + "/app.zip", app_.bytes);
      host_.put(prefix + folder + "/engine.zip", engine_.bytes);
    }
    publish_feed(
        primary_path,
        feed_text(prefix + "/release", c.stale_digest ? std::string(32, '0') : engine_.md5),
        c.primary);
    if (c.mirror)
      publish_feed(mirror_path, feed_text(prefix + "/mirror/files", engine_.md5), *c.mirror);

    testing::TempHome home;
    testing::LogCapture log;
    testing::EventRecorder events;
    PipelineSettings settings =
        testing::loopback_settings(host_.url(prefix + "/mirror"), home.path());
    settings.feed.public_key = c.key ? key_.public_key : "";

    auto result = run_install(testing::loopback_install_args(host_.url(primary_path)),
                              events.sink(), settings);

    const std::string primary = host_.url(primary_path);
    const std::string mirror = host_.url(mirror_path);
    if (c.installs_from.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error(primary, mirror));
      if (!c.stale_digest) {
        EXPECT_EQ(archive_requests(prefix), 0u) << "an unsigned feed's archives are not fetched";
      }
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(
          read_file(home.path() / "Applications" / "Orvella Pro.app" / "Contents" / "Info.plist"),
          "signed plist");
      const std::string used = c.installs_from == "mirror" ? "/mirror/files" : "/release";
      const std::string unused = c.installs_from == "mirror" ? "/release" : "/mirror/files";
      EXPECT_GT(archive_requests(prefix + used), 0u);
      EXPECT_EQ(archive_requests(prefix + unused), 0u);
    }
    if (c.key) {
      EXPECT_EQ(host_.requests_for(primary_path + ".sig").size(), 1u);
      EXPECT_EQ(log.has_message("signature of " + primary + " verified"),
                c.primary == Signature::kGood)
          << log.text();
    } else {
      EXPECT_EQ(signature_requests(prefix), 0u) << "no key, no signature asked for";
    }
    if (c.stale_digest) {
      EXPECT_EQ(log.has_message("found alternate component engine, md5 " + engine_.md5),
                c.installs_from == "release")
          << log.text();
      EXPECT_EQ(log.has_message("get md5 from alternate url error"), c.installs_from.empty());
    }
  }
}

// Signature files as vendors' tools write them: wrapped lines, CRLF line ends, a byte-order mark.
std::string rewrapped(const std::string& signature, std::size_t columns, const std::string& eol,
                      const std::string& start) {
  const std::string letters = signature.substr(0, signature.find('\n'));
  std::string out = start;
  for (std::size_t i = 0; i < letters.size(); i += columns) {
    out += letters.substr(i, columns) + eol;
  }
  return out;
}

TEST_F(SignedFeedTest, AFeedAddressWithAQueryFindsItsSignatureBesideThePath) {
  const struct {
    const char* name;
    std::size_t columns;
    std::string eol;
    std::string start;
  } cases[] = {
      {"wrapped at 76 columns", 76, "\n", ""},
      {"wrapped at 64 columns with CRLF and a byte-order mark", 64, "\r\n", "\xEF\xBB\xBF"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string prefix = "/query" + std::to_string(i);
    host_.put(prefix + "/release/app.zip", app_.bytes);
    host_.put(prefix + "/release/engine.zip", engine_.bytes);
    const std::string text = feed_text(prefix + "/release", engine_.md5);
    const std::string path = prefix + "/release/latest-mac.yml";
    host_.put(path, text);
    host_.put(path + ".sig", rewrapped(testing::signature_file(key_, text), cases[i].columns,
                                       cases[i].eol, cases[i].start));
    testing::TempHome home;
    testing::LogCapture log;
    testing::EventRecorder events;
    PipelineSettings settings =
        testing::loopback_settings(host_.url(prefix + "/mirror"), home.path());
    settings.feed.public_key = key_.public_key;
    const std::string feed = host_.url(path) + "?channel=stable";

    auto result = run_install(testing::loopback_install_args(feed), events.sink(), settings);

    ASSERT_TRUE(result) << result.error();
    const auto asked = host_.requests_for(path + ".sig");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, path + ".sig?channel=stable");
    EXPECT_TRUE(log.has_message("signature of " + feed + " verified")) << log.text();
    EXPECT_EQ(
        read_file(home.path() / "Applications" / "Orvella Pro.app" / "Contents" / "Info.plist"),
        "signed plist");
  }
}

}  // namespace
}  // namespace fetchwell
