#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fetchwell {
namespace {

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(encode_base64(""), "");
  EXPECT_EQ(encode_base64("f"), "Zg==");
  EXPECT_EQ(encode_base64("fo"), "Zm8=");
  EXPECT_EQ(encode_base64("foo"), "Zm9v");
  EXPECT_EQ(encode_base64(std::string("\xfb\xff\x00", 3)), "+/8A");
}

// Only the one canonical text of some bytes is accepted, so a key or a signature cannot be
// written two ways.
TEST(Base64, DecodesOnlyCanonicalText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9vYmFy", std::string("foobar")},
      {"+/8A", std::string("\xfb\xff\x00", 3)},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // length not a multiple of four
      {"Zh==", std::nullopt},      // unused bits set: "Zg==" is the same byte
      {"Zm9=", std::nullopt},      // ditto for two bytes
      {"Z===", std::nullopt},      // too much padding
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Zm9v\n", std::nullopt},    // a line break
      {" Zm9v", std::nullopt},     // a space
      {"Zm-_", std::nullopt},      // the URL-safe alphabet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
  EXPECT_EQ(decode_base64(std::string_view("Zm9v\0AAA", 8)), std::nullopt);  // a NUL inside
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t length = 0; length <= 4; ++length) {
    const std::string bytes = all.substr(0, all.size() - length);
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes) << length;
  }
}

}  // namespace
}  // namespace fetchwell
