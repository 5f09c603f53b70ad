// The embedded page tables as the build generated them: every file of the page build (and of
// the GUI test pages) is in its table under its path, with the right content type, and
// decompresses to exactly the file's bytes. Also lookup and path decoding on their own.
#include "shell/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "probe/probe_pages.h"
#include "shell/embedded_page.h"
#include "support/test_support.h"

namespace fetchwell::shell {
namespace {

namespace fs = std::filesystem;

// What the web view must be told each kind of file of the page is; a kind not listed here is a
// file the page never had before, and fails until someone says what it is.
std::string expected_type(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".png", "image/png"},  {".ttf", "font/ttf"},       {".json", "application/json"},
      {".txt", "text/plain"},
  };
  const auto found = kTypes.find(path.extension().string());
  return found == kTypes.end() ? "unlisted kind " + path.extension().string() : found->second;
}

void expect_table_matches_folder(AssetTable table, const fs::path& folder) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = "/" + fs::relative(entry.path(), folder).generic_string();
    on_disk.insert(path);
    const Asset* asset = find_asset(table, path);
    ASSERT_NE(asset, nullptr) << path << " is missing from the table";
    EXPECT_EQ(asset->content_type, expected_type(path)) << path;
    auto content = decompress(*asset);
    ASSERT_TRUE(content) << content.error();
    EXPECT_EQ(content.value(), testing::read_file(entry.path())) << path;
  }
  std::set<std::string> in_table;
  for (const auto& asset : table) in_table.insert(std::string(asset.path));
  EXPECT_EQ(in_table, on_disk);
}

TEST(ShellAssetTable, ProductTableHoldsEveryFileOfThePageBuild) {
  expect_table_matches_folder(embedded_page(), FETCHWELL_PAGE_DIST);
  EXPECT_NE(find_asset(embedded_page(), "/index.html"), nullptr);
}

TEST(ShellAssetTable, TestPagesTableHoldsEveryTestPage) {
  expect_table_matches_folder(fetchwell::probe::probe_pages(), FETCHWELL_PROBE_PAGES);
}

TEST(ShellAssetTable, LooksUpExactPathsOnly) {
  const AssetTable table = embedded_page();
  EXPECT_EQ(find_asset(table, "/missing.html"), nullptr);
  EXPECT_EQ(find_asset(table, "index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(find_asset(table, "/index.html/"), nullptr);
  EXPECT_EQ(find_asset(table, ""), nullptr);
  EXPECT_EQ(find_asset(AssetTable{}, "/index.html"), nullptr);
}

TEST(ShellAssetTable, DecodesRequestPaths) {
  struct Case {
    const char* raw;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/font/Nunito%20Sans-Bold600.ttf", "/font/Nunito Sans-Bold600.ttf"},
      {"/a%2fb", "/a/b"},
      {"/%e2%9c%93", "/\xe2\x9c\x93"},
      {"/100%", std::nullopt},
      {"/%4", std::nullopt},
      {"/%zz", std::nullopt},
      {"/index.html%00.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_request_path(c.raw), c.decoded) << c.raw;
}

TEST(ShellAssetTable, DamagedContentIsAnError) {
  static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  const Asset damaged{"/x.js", "text/javascript", 10, garbage};
  EXPECT_FALSE(decompress(damaged));

  // Real content whose recorded size disagrees with what it decodes to.
  const Asset* real = find_asset(embedded_page(), "/index.html");
  ASSERT_NE(real, nullptr);
  Asset wrong_size = *real;
  wrong_size.size = real->size + 1;
  EXPECT_FALSE(decompress(wrong_size));
  wrong_size.size = real->size - 1;
  EXPECT_FALSE(decompress(wrong_size));
}

}  // namespace
}  // namespace fetchwell::shell
