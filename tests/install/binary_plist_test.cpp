#include "install/binary_plist.h"

#include <gtest/gtest.h>

#include <string>

#include "support/plist_files.h"

namespace fetchwell {
namespace {

using testing::binary_plist;

constexpr std::string_view kKey = "CFBundleShortVersionString";

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(BinaryPlist, TheTopDictionarysString) {
  // {"CFBundleShortVersionString": "2.4.0"} as Python's plistlib writes it.
  const std::string reference = from_hex(
      "62706c6973743030d101025f101a434642756e646c6553686f727456657273696f6e537472696e6755322e34"
      "2e30080b28000000000000010100000000000000030000000000000000000000000000002e");
  EXPECT_EQ(binary_plist({{std::string(kKey), "2.4.0"}}), reference)
      << "the test's writer lays the format out as others do";
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> value;
  };
  const std::string long_version(300, '7');
  const Case cases[] = {
      {"the reference", reference, "2.4.0"},
      {"among other keys", testing::binary_info_plist("3.0.0 (300)"), "3.0.0 (300)"},
      {"as UTF-16", binary_plist({{"A", "b"}, {std::string(kKey), "3.1"}}, true), "3.1"},
      {"longer than a marker holds", binary_plist({{std::string(kKey), long_version}}),
       long_version},
      {"without the key", binary_plist({{"CFBundleVersion", "3000"}}), std::nullopt},
      {"the key as a value", binary_plist({{"Name", std::string(kKey)}}), std::nullopt},
      {"an empty dictionary", binary_plist({}), std::nullopt},
      {"XML", testing::xml_info_plist("3.0.0"), std::nullopt},
      {"only the header", "bplist00", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(binary_plist_string(c.data, kKey), c.value);
  }
}

TEST(BinaryPlist, AValueThatIsNoStringOrATopObjectThatIsNoDictionaryIsNothing) {
  // {"CFBundleShortVersionString": 3} (an integer) and ["2.4.0"] (an array).
  const std::string integer = from_hex(
      "62706c6973743030d101025f101a434642756e646c6553686f727456657273696f6e537472696e671003080b"
      "28000000000000010100000000000000030000000000000000000000000000002a");
  const std::string array = from_hex(
      "62706c6973743030a10155322e342e30080a000000000000010100000000000000020000000000"
      "0000000000000000000010");
  EXPECT_EQ(binary_plist_string(integer, kKey), std::nullopt);
  EXPECT_EQ(binary_plist_string(array, kKey), std::nullopt);
}

// The file comes from a host: every cut and every changed byte must be read within its bounds
// (the sanitizer builds see any read past them) and never yield another text than the true one.
TEST(BinaryPlist, CutOrDamagedDataIsReadWithinItsBounds) {
  const std::string good = testing::binary_info_plist("2.4.0");
  for (std::size_t size = 0; size < good.size(); ++size) {
    const auto value = binary_plist_string(good.substr(0, size), kKey);
    EXPECT_TRUE(!value || *value == "2.4.0") << "cut at " << size;
  }
  for (std::size_t at = 8; at < good.size(); ++at) {
    for (const int byte : {0x00, 0x0f, 0x5f, 0x6f, 0xdf, 0x7f, 0xff}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(byte);
      const auto value = binary_plist_string(damaged, kKey);
      // A changed byte may land in a text; its length stays within the data.
      if (value) {
        EXPECT_LE(value->size(), good.size()) << "byte " << at;
      }
    }
  }
}

}  // namespace
}  // namespace fetchwell
