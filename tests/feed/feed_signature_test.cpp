#include "feed/feed_signature.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.h"
#include "platform/process.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// RFC 8032, section 7.1, tests 1 and 2: an independent answer for our use of OpenSSL.
TEST(FeedSignature, KnownAnswers) {
  struct Case {
    const char* public_key;
    std::string message;
    const char* signature;
  };
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_key);
    const std::string key = encode_base64(from_hex(c.public_key));
    const std::string signature = encode_base64(from_hex(c.signature));
    EXPECT_TRUE(is_feed_key(key));
    auto verified = verify_feed_signature(key, c.message, signature, "feed");
    EXPECT_TRUE(verified) << verified.error();
    auto other = verify_feed_signature(key, c.message + " ", signature, "feed");
    EXPECT_EQ(other.error(), "the signature of feed does not match the installer's key");
  }
}

// The signature file as a tool writes it: `base64` wraps at 76 columns, `openssl base64` at 64.
std::string wrapped_by(const std::vector<std::string>& tool, const std::string& raw) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "signature.bin", raw);
  std::vector<std::string> args(tool.begin() + 1, tool.end());
  args.push_back(dir.path() / "signature.bin");
  auto made = run_process(tool.front(), args);
  if (!made || made->exit_code != 0) throw std::runtime_error(tool.front() + " failed");
  return made->out;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(FeedSignature, RefusesWhatTheKeyDidNotSign) {
  const auto key = testing::make_signing_key();
  const auto other_key = testing::make_signing_key();
  const std::string feed = "version: 1.0\nfiles: []\n";
  const std::string good = testing::signature_file(key, feed);
  ASSERT_EQ(good.size(), 89u) << "88 Base64 characters and a line break";
  std::string flipped = good;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string raw = decode_base64(good.substr(0, 88)).value();
  const std::string by_base64 = wrapped_by({"base64"}, raw);
  const std::string by_openssl = wrapped_by({"openssl", "base64", "-in"}, raw);
  ASSERT_EQ(by_base64.find('\n'), 76u);
  ASSERT_EQ(by_openssl.find('\n'), 64u);
  const std::string bom = "\xEF\xBB\xBF";

  const std::string mismatch = "the signature of F does not match the installer's key";
  const std::string malformed = "the signature of F is malformed: expected Base64 of 64 bytes";
  struct Case {
    const char* name;
    std::string public_key;
    std::string feed;
    std::string signature;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"as signed", key.public_key, feed, good, ""},
      {"white space around the signature", key.public_key, feed, "\r\n " + good + " \t\n", ""},
      {"a line break inside", key.public_key, feed, good.substr(0, 40) + "\n" + good.substr(40),
       ""},
      {"wrapped at 76 columns by base64", key.public_key, feed, by_base64, ""},
      {"wrapped at 64 columns by openssl, CRLF line ends", key.public_key, feed,
       with_crlf(by_openssl), ""},
      {"a byte-order mark", key.public_key, feed, bom + good, ""},
      {"a byte-order mark, wrapped", key.public_key, feed, bom + with_crlf(by_base64), ""},
      {"feed changed by one byte", key.public_key, "version: 1.1\nfiles: []\n", good, mismatch},
      {"line end added to the feed", key.public_key, feed + "\n", good, mismatch},
      {"signed by another key", other_key.public_key, feed, good, mismatch},
      {"signature changed", key.public_key, feed, flipped, mismatch},
      {"wrapped, and changed", key.public_key, feed,
       (by_base64[0] == 'A' ? "B" : "A") + by_base64.substr(1), mismatch},
      {"empty signature file", key.public_key, feed, "", malformed},
      {"a byte-order mark alone", key.public_key, feed, bom + "\n", malformed},
      {"not Base64", key.public_key, feed, "<html>404</html>", malformed},
      {"63 bytes", key.public_key, feed, encode_base64(std::string(63, 'x')), malformed},
      {"a space inside", key.public_key, feed, good.substr(0, 40) + " " + good.substr(40),
       malformed},
      {"a byte-order mark inside", key.public_key, feed, good.substr(0, 40) + bom + good.substr(40),
       malformed},
      {"a UTF-16 byte-order mark", key.public_key, feed, "\xFF\xFE" + good, malformed},
      {"a key that is not 32 bytes", encode_base64(std::string(31, 'k')), feed, good,
       "the installer's feed key is malformed: expected Base64 of 32 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_feed_signature(c.public_key, c.feed, c.signature, "F");
    EXPECT_EQ(verified.ok(), c.error.empty());
    EXPECT_EQ(verified.error(), c.error);
  }
}

TEST(FeedSignature, TheSignatureLiesBesideTheFeedsPathWithTheQueryKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h.example/c/latest-mac.yml", "https://h.example/c/latest-mac.yml.sig"},
      {"https://h.example/c/latest-mac.yml?channel=stable",
       "https://h.example/c/latest-mac.yml.sig?channel=stable"},
      {"https://h.example/c/latest-mac.yml?a=1&b=x.yml",
       "https://h.example/c/latest-mac.yml.sig?a=1&b=x.yml"},
      {"https://h.example/c/latest-mac.yml#top", "https://h.example/c/latest-mac.yml.sig#top"},
      {"https://h.example/c/latest-mac.yml?q=1#top",
       "https://h.example/c/latest-mac.yml.sig?q=1#top"},
      {"https://h.example/feed/?v=2", "https://h.example/feed/.sig?v=2"},
  };
  for (const auto& [feed, signature] : cases) EXPECT_EQ(signature_address(feed), signature) << feed;
  EXPECT_EQ(signature_location("/srv/latest-mac.yml"), "/srv/latest-mac.yml.sig");
}

}  // namespace
}  // namespace fetchwell
