// The reading rules of the feed document: required and duplicate keys, ignored extras, strings
// kept as written, sizes as plain unsigned integers, and the texts of the errors.
#include "feed_document.h"

#include <gtest/gtest.h>

#include <limits>

namespace fetchwell {
namespace {

// Versions must survive as text: read as a number, 1.10 would lose its final zero. The hexadecimal
// size 0x1F is 1 * 16 + 15 = 31, and a key with nothing after it, like the second md5, reads as an
// empty string. Both file entries are kept, whatever their urls say.
TEST(FeedDocument, ReadsEveryRecordAndIgnoresUnknownKeys) {
  const char* text = R"(version: 1.10
released: 2024-05-01
files:
  - url: Orvella-1.10.zip
    sha512: c2hhNTEy
    size: 1048576
    arch: universal
  - url: ignored-second.zip
    sha512: x
    size: 1
componments:
  - role: codecs
    version: 3.0
    url: ../codecs.7z
    md5: 0123456789abcdef0123456789abcdef
    size: 0x1F
    extra: {nested: [1, 2]}
  - role: fonts
    version: "2.0"
    url: https://cdn.example.com/fonts.7z
    md5:
    size: 7
)";
  auto config = parse_config_document(text);
  // The fatal check ends the test here on failure, before `config->` reaches for a value that does
  // not exist.
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->version, "1.10");
  ASSERT_EQ(config->files.size(), 2u);
  EXPECT_EQ(config->files[0].url, "Orvella-1.10.zip");
  EXPECT_EQ(config->files[0].sha512, "c2hhNTEy");
  EXPECT_EQ(config->files[0].size, 1048576u);
  // The count is checked fatally because the indexing below has no bounds check.
  ASSERT_EQ(config->componments.size(), 2u);
  const Component& codecs = config->componments[0];
  EXPECT_EQ(codecs.role, "codecs");
  EXPECT_EQ(codecs.version, "3.0");
  EXPECT_EQ(codecs.url, "../codecs.7z");
  EXPECT_EQ(codecs.md5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(codecs.size, 31u);
  const Component& fonts = config->componments[1];
  EXPECT_EQ(fonts.role, "fonts");
  EXPECT_EQ(fonts.version, "2.0");
  EXPECT_EQ(fonts.md5, "");
  EXPECT_EQ(fonts.size, 7u);
}

// Builds a one-component feed whose component has `field` written as `value`.
std::string feed_with_component_field(const std::string& field, const std::string& value) {
  std::string component = "  - role: r\n    version: v\n    url: u\n    md5: m\n    size: 1\n";
  // `field` must be one of the five keys in the template; for any other name `find` returns npos
  // and `replace` throws std::out_of_range.
  const auto start = component.find(field + ":");
  const auto end = component.find('\n', start);
  // The replaced range stops before the newline, so the next key stays on its own line. `value`
  // may itself span lines, as the block scalars do; their text is indented by six spaces to sit
  // deeper than the keys at four.
  component.replace(start, end - start, field + ": " + value);
  return "version: v\nfiles:\n  - url: u\n    sha512: s\n    size: 1\ncomponments:\n" + component;
}

TEST(FeedDocument, StringFieldsKeepAnyScalarAsWritten) {
  struct Case {
    const char* written;
    const char* text;
  };
  // Quotes, tags, trailing spaces and comments are not part of the text, but the spelling of a
  // plain scalar is: `~` and `null` stay as typed although YAML resolves them to null. A literal
  // block keeps its final newline.
  const Case cases[] = {
      {"2.0", "2.0"},
      {"\"2.0\"", "2.0"},
      {"'1.10'", "1.10"},
      {"1.10", "1.10"},
      {"yes", "yes"},
      {"0x1F", "0x1F"},
      {"~", "~"},
      {"null", "null"},
      {"NULL  ", "NULL"},
      {"", ""},
      {"\"\"", ""},
      {"!!str 12", "12"},
      {"null # c", "null"},
      {"\"a: b\"", "a: b"},
      {"|\n      block", "block\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto config = parse_config_document(feed_with_component_field("version", c.written));
    ASSERT_TRUE(config.ok()) << config.error();
    // `at` throws if the list is empty, which fails the test instead of reading out of bounds.
    EXPECT_EQ(config->componments.at(0).version, c.text);
  }
}

// The reader keeps no text for nulls; we read it back from the document by byte position.
TEST(FeedDocument, NullTextsAreFoundBehindMultiByteTextAndInFlowStyle) {
  // Each \xC3\xA9 is one character in two bytes and \xE4\xB8\xAD is one in three. An offset
  // counted in characters would therefore fall two bytes short at the `~` of sha512 and four short
  // at `Null`. The url with nothing before its comma is a null without any text, so it reads as
  // empty.
  auto config = parse_config_document(
      "version: v\r\nfiles: [{url: \"\xC3\xA9\xC3\xA9\", sha512: ~, size: 1}]\r\n"
      "componments:\r\n  - {role: \xE4\xB8\xAD, version: Null, url: , md5: ~, size: 2}\r\n");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->files.at(0).url, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(config->files.at(0).sha512, "~");
  const Component& component = config->componments.at(0);
  EXPECT_EQ(component.role, "\xE4\xB8\xAD");
  EXPECT_EQ(component.version, "Null");
  EXPECT_EQ(component.url, "");
  EXPECT_EQ(component.md5, "~");
}

TEST(FeedDocument, SizesArePlainUnsignedIntegers) {
  struct Case {
    const char* written;
    std::uint64_t size;
  };
  // A leading zero does not mean octal, so 012 is twelve; octal needs the 0o prefix, where 0o17 is
  // 1 * 8 + 7 = 15. The last case is 2^64 - 1, the largest size that fits.
  const Case cases[] = {
      {"0", 0},
      {"+5", 5},
      {"012", 12},
      {"0o17", 15},
      {"0xff", 255},
      {"!!int 9", 9},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto config = parse_config_document(feed_with_component_field("size", c.written));
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->componments.at(0).size, c.size);
  }
}

TEST(FeedDocument, BadSizesFailWithTheTypeOrValue) {
  // The component's size sits on line 11, its value in column 11.
  struct Case {
    const char* written;
    std::string error;
  };
  // One position serves all the cases because the value starts in the same column whether it opens
  // with a quote, a tag, a bracket or a block marker. The index in `componments[0]` counts from
  // zero.
  const std::string where = " (componments[0], line 11 column 11)";
  const std::string expected =
      "invalid type for `size`: expected an unsigned 64-bit integer, found ";
  // Text that does not have the form of an integer is a type error, including 1e3 and a bare 0x.
  // An integer outside the range, such as -1 or 2^64, is a value error instead. Messages show
  // either quoting style in double quotes, escape the block's newline as \x0a and spell out the
  // short tag `!!str`.
  const Case cases[] = {
      {"\"12\"", expected + "the quoted string \"12\"" + where},
      {"'12'", expected + "the quoted string \"12\"" + where},
      {"!!str 12", expected + "a scalar tagged \"tag:yaml.org,2002:str\"" + where},
      {"|\n      12", expected + "the quoted string \"12\\x0a\"" + where},
      {"1.5", expected + "\"1.5\"" + where},
      {"1e3", expected + "\"1e3\"" + where},
      {"twelve", expected + "\"twelve\"" + where},
      {"0x", expected + "\"0x\"" + where},
      {"~", expected + "null" + where},
      {"[1]", expected + "a sequence" + where},
      {"-1", "invalid value for `size`: \"-1\" is not an unsigned 64-bit integer" + where},
      {"18446744073709551616",
       "invalid value for `size`: \"18446744073709551616\" is not an "
       "unsigned 64-bit integer" +
           where},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    auto config = parse_config_document(feed_with_component_field("size", c.written));
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(FeedDocument, BrokenDocumentsFailWithTheRuleTheyBreak) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty text", "", "the feed is empty"},
      {"only a comment", "# nothing here\n", "the feed is empty"},
      {"a bare null", "~\n", "missing field `version`"},
      {"an empty document", "---\n", "missing field `version`"},
      {"missing size in a file entry",
       "version: v\nfiles:\n  - url: u\n    sha512: s\ncomponments: []\n",
       "missing field `size` (files[0], line 3 column 5)"},
      {"missing componments", "version: v\nfiles:\n  - {url: u, sha512: s, size: 1}\n",
       "missing field `componments` (line 1 column 1)"},
      {"missing version after the other keys",
       "files: [{url: u, sha512: s, size: 1}]\ncomponments: []\n",
       "missing field `version` (line 1 column 1)"},
      {"duplicate url in a component",
       "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments:\n"
       "  - role: r\n    version: v\n    url: a\n    md5: m\n    url: b\n    size: 1\n",
       "duplicate field `url` (componments[0], line 8 column 5)"},
      {"duplicate key at the root",
       "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: []\nversion: w\n",
       "duplicate field `version` (line 4 column 1)"},
      {"duplicate unknown key",
       "version: v\nx: 1\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: []\nx: 2\n",
       "duplicate field `x` (line 5 column 1)"},
      {"empty files", "version: v\nfiles: []\ncomponments: []\n",
       "the feed names no application archive: `files` is empty"},
      {"files not a list", "version: v\nfiles: {url: u}\ncomponments: []\n",
       "invalid type for `files`: expected a sequence, found a mapping (line 2 column 8)"},
      {"componments null", "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments:\n",
       "invalid type for `componments`: expected a sequence, found null (line 4 column 1)"},
      {"a component that is a scalar",
       "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: [\"x\\ny\"]\n",
       "invalid type for `componments`: expected a mapping, found the quoted string \"x\\x0ay\" "
       "(componments[0], line 3 column 15)"},
      {"version a list", "version: [1]\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: []\n",
       "invalid type for `version`: expected a string, found a sequence (line 1 column 10)"},
      {"the root a list", "- version: v\n",
       "invalid type: the feed must be a mapping, found a sequence (line 1 column 1)"},
      {"the root a scalar", "just text\n",
       "invalid type: the feed must be a mapping, found \"just text\" (line 1 column 1)"},
      {"two documents",
       "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: []\n---\nversion: w\n",
       "the feed holds more than one YAML document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_config_document(c.text);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(FeedDocument, SyntaxErrorsNameWhereTheyHappen) {
  // An alias to an anchor that was never defined counts as invalid YAML, just like an unclosed
  // bracket.
  for (const char* text : {"version: [1, 2\n", "version: v\n  files: x\n bad", "version: [a, b}\n",
                           "{version: v", "version: *missing\n"}) {
    SCOPED_TRACE(text);
    auto config = parse_config_document(text);
    ASSERT_FALSE(config.ok());
    // Finding the text at index 0 makes this a prefix check, so the details after it may vary
    // without failing the test.
    EXPECT_EQ(config.error().find("the feed is not valid YAML: "), 0u) << config.error();
  }
}

// Hostile shapes end in a value or an error, never a crash or a hang.
TEST(FeedDocument, HostileShapesEndInAnError) {
  const std::string deep_flow(100000, '[');
  std::string deep_block;
  // Each line is indented one space more than the last, so every dash opens a list inside the
  // previous one, 2100 levels deep.
  for (int i = 0; i < 2100; ++i) deep_block += std::string(i, ' ') + "- \n";
  // The alias sits inside the list its anchor names, so following it would never end.
  const std::string cycle = "version: &a [*a]\nfiles: []\ncomponments: []\n";
  // Each level multiplies the one before: `a` has 10 items, `b` stands for 100, `c` for 1000 and
  // `d` for 8000, all from a few short lines.
  const std::string laughs =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c]\n"
      "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: [*d]\n";
  const std::string stray_comma = ",c";  // once sent the reader's multi-document loop spinning
  // Pointers keep the large strings from being copied into the list. Only failure is asserted, so
  // it does not matter which rule rejects a shape.
  for (const std::string* text : std::initializer_list<const std::string*>{
           &deep_flow, &deep_block, &cycle, &laughs, &stray_comma}) {
    auto config = parse_config_document(*text);
    EXPECT_FALSE(config.ok());
  }
}

}  // namespace
}  // namespace fetchwell
