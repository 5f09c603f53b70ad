// The build setting FETCHWELL_FEED_PUBLIC_KEY: the configure step takes a key in the form
// `fetchwell-sign keygen` prints, or none, and stops at anything else without showing it.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "support/signing_keys.h"

namespace fetchwell {
namespace {

TEST(FeedKeySetting, TheConfigureStepRefusesAMalformedKey) {
  const auto key = testing::make_signing_key();
  struct Case {
    const char* name;
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"none", "", true},
      {"a key", key.public_key, true},
      {"32 zero bytes", std::string(43, 'A') + "=", true},
      {"unused bits set", std::string(42, 'A') + "B=", false},
      {"one letter short", key.public_key.substr(1), false},
      {"padding missing", key.public_key.substr(0, 43), false},
      {"a line break after it", key.public_key + "\n", false},
      {"33 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"the URL-safe alphabet", "-_" + key.public_key.substr(2), false},
      {"a private key", key.private_pem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_process(FETCHWELL_CMAKE, {"-DFETCHWELL_FEED_PUBLIC_KEY=" + c.value, "-P",
                                             FETCHWELL_FEED_KEY_CHECK});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code == 0, c.accepted) << run->err;
    if (!c.accepted) {
      EXPECT_NE(run->err.find("FETCHWELL_FEED_PUBLIC_KEY is not an Ed25519 public key"),
                std::string::npos)
          << run->err;
      EXPECT_EQ(run->err.find(c.value), std::string::npos) << "the value is not shown";
    }
  }
}

}  // namespace
}  // namespace fetchwell
