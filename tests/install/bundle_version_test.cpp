/*
 * Checks how an app bundle's version is found, first from property list text alone and then from a
 * bundle on disk. The text cases wrap small fragments in a complete XML list and expect either the
 * trimmed version or nothing. The disk test moves one bundle through successive states, so its
 * steps depend on their order: no bundle, no Info.plist, a pipe in its place, then an XML file and
 * two binary ones.
 */
#include "install/bundle_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/plist_files.h"
#include "support/test_support.h"

namespace fetchwell {
namespace {

using testing::write_file;

namespace fs = std::filesystem;

// An Info.plist as Xcode writes it, with `entries` in its top dictionary.
std::string plist(const std::string& entries) {
  // The entries land between two fixed pairs, so a lookup must pass a foreign key and string
  // before it reaches them and finds another pair behind them.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Orvella</string>
)" + entries +
         R"(
	<key>LSMinimumSystemVersion</key>
	<string>10.15</string>
</dict>
</plist>
)";
}

TEST(BundleVersion, TheTopDictionarysShortVersionString) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> version;
  };
  // Text around the value is dropped and entities are decoded: " 2.4.0 " gives "2.4.0" and
  // "1.0&amp;beta" gives "1.0&beta". The commented-out string must not be taken for the value. In
  // the "cut short" case, 120 characters end inside the DOCTYPE line, so no dictionary is ever
  // opened before the key.
  const Case cases[] = {
      {"as Xcode writes it",
       plist("\t<key>CFBundleShortVersionString</key>\n\t<string>3.0.0</string>\n"
             "\t<key>CFBundleVersion</key>\n\t<string>3000</string>"),
       "3.0.0"},
      {"spaces and a comment between key and value",
       plist("<key> CFBundleShortVersionString </key> <!-- <string>9</string> -->\n"
             "<string> 2.4.0 </string>"),
       "2.4.0"},
      {"entities", plist("<key>CFBundleShortVersionString</key><string>1.0&amp;beta</string>"),
       "1.0&beta"},
      {"only the bundle version", plist("<key>CFBundleVersion</key><string>3000</string>"),
       std::nullopt},
      {"the key in a nested dictionary only",
       plist("<key>Nested</key><dict><key>CFBundleShortVersionString</key>"
             "<string>9.9.9</string></dict>"),
       std::nullopt},
      {"a nested dictionary before the key",
       plist("<key>Types</key><array><dict><key>CFBundleShortVersionString</key>"
             "<string>9.9.9</string></dict></array>"
             "<key>CFBundleShortVersionString</key><string>3.1</string>"),
       "3.1"},
      {"a version that is a number", plist("<key>CFBundleShortVersionString</key><real>3.0</real>"),
       std::nullopt},
      {"an empty version", plist("<key>CFBundleShortVersionString</key><string/>"), std::nullopt},
      {"a blank version", plist("<key>CFBundleShortVersionString</key><string> </string>"),
       std::nullopt},
      {"the key as a value", plist("<key>Name</key><string>CFBundleShortVersionString</string>"),
       std::nullopt},
      {"cut short", plist("").substr(0, 120) + "<key>CFBundleShortVersionString</key><str",
       std::nullopt},
      {"a binary property list",
       "bplist00\xd1\x01\x02_\x10\x1a"
       "CFBundleShortVersionString",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(short_version_string(c.text), c.version);
  }
}

TEST(BundleVersion, ReadsTheInstalledBundleAndNothingElse) {
  testing::TempDir dir;
  const auto bundle = dir.path() / "Orvella.app";
  EXPECT_EQ(installed_bundle_version(bundle), std::nullopt) << "no bundle";
  fs::create_directories(bundle / "Contents");
  EXPECT_EQ(installed_bundle_version(bundle), std::nullopt) << "no Info.plist";
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // look at the file type first would hang here instead of failing.
  ASSERT_EQ(::mkfifo((bundle / "Contents" / "Info.plist").c_str(), 0644), 0);
  EXPECT_EQ(installed_bundle_version(bundle), std::nullopt) << "a pipe is not read";
  fs::remove(bundle / "Contents" / "Info.plist");
  write_file(bundle / "Contents" / "Info.plist",
             plist("<key>CFBundleShortVersionString</key><string>3.0.0</string>"));
  EXPECT_EQ(installed_bundle_version(bundle), "3.0.0");
  // The blanks around a binary value are trimmed as in XML, while the "(240)" inside it stays.
  write_file(bundle / "Contents" / "Info.plist", testing::binary_info_plist(" 2.4.0 (240) "));
  EXPECT_EQ(installed_bundle_version(bundle), "2.4.0 (240)") << "a binary Info.plist";
  // CFBundleVersion does not stand in for the missing short version, and the version read a moment
  // ago must not be returned again.
  write_file(bundle / "Contents" / "Info.plist", testing::binary_plist({{"CFBundleVersion", "9"}}));
  EXPECT_EQ(installed_bundle_version(bundle), std::nullopt);
}

}  // namespace
}  // namespace fetchwell
