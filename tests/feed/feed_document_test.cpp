// The reading rules of the feed document: required and duplicate keys, ignored extras, strings
// kept as written, sizes as plain unsigned integers, line ends and merge keys as people write
// them, and the texts of the errors.
#include "feed/feed_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

// Unknown keys stand at three levels here: `released` at the root, `arch` in a file entry, and
// `extra` in a component, whose nested flow value must be skipped whole. None of them may disturb
// the known fields around them.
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
  ASSERT_TRUE(config.ok()) << config.error();
  // Read as a number, 1.10 would become 1.1, a different version, so the text has to survive with
  // its last zero.
  EXPECT_EQ(config->version, "1.10");
  // A count mismatch ends the test here, because indexing past the end of the vector below would
  // be undefined. The second file entry is kept in the list like the first.
  ASSERT_EQ(config->files.size(), 2u);
  EXPECT_EQ(config->files[0].url, "Orvella-1.10.zip");
  EXPECT_EQ(config->files[0].sha512, "c2hhNTEy");
  EXPECT_EQ(config->files[0].size, 1048576u);
  ASSERT_EQ(config->componments.size(), 2u);
  const Component& codecs = config->componments[0];
  EXPECT_EQ(codecs.role, "codecs");
  EXPECT_EQ(codecs.version, "3.0");
  EXPECT_EQ(codecs.url, "../codecs.7z");
  EXPECT_EQ(codecs.md5, "0123456789abcdef0123456789abcdef");
  // The size is written as 0x1F, and 1 * 16 + 15 = 31: hexadecimal is accepted for sizes.
  EXPECT_EQ(codecs.size, 31u);
  const Component& fonts = config->componments[1];
  EXPECT_EQ(fonts.role, "fonts");
  EXPECT_EQ(fonts.version, "2.0");
  // `md5:` with nothing behind it counts as present and reads as an empty string. Leaving the key
  // out would be a missing field instead.
  EXPECT_EQ(fonts.md5, "");
  EXPECT_EQ(fonts.size, 7u);
}

// Builds a one-component feed whose component has `field` written as `value`.
std::string feed_with_component_field(const std::string& field, const std::string& value) {
  std::string component = "  - role: r\n    version: v\n    url: u\n    md5: m\n    size: 1\n";
  // The field must be one of the five in the template. For any other name find() gives npos, and
  // replace() below throws std::out_of_range.
  const auto start = component.find(field + ":");
  const auto end = component.find('\n', start);
  // The newline after the old value stays in place. A value may therefore bring lines of its own,
  // and a block scalar such as "|\n      block" still ends before the next key.
  component.replace(start, end - start, field + ": " + value);
  return "version: v\nfiles:\n  - url: u\n    sha512: s\n    size: 1\ncomponments:\n" + component;
}

// YAML would resolve many of these scalars to a null, a boolean or a number. For a string field
// the reader must give back the written characters, without quotes, tag, trailing blanks or
// comment.
TEST(FeedDocument, StringFieldsKeepAnyScalarAsWritten) {
  struct Case {
    const char* written;
    const char* text;
  };
  // The null spellings each keep their own text: "~" stays "~", "NULL  " loses just its trailing
  // blanks, and an empty value gives "". The block scalar is indented by six spaces to lie deeper
  // than its key at four, and its result ends in the newline that the template supplies.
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
    // ASSERT leaves the whole test function, not just this round of the loop, so the cases after a
    // failing one do not run. It also keeps the value from being read when there is none.
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->componments.at(0).version, c.text);
  }
}

// The reader keeps no text for nulls; we read it back from the document by byte position.
TEST(FeedDocument, NullTextsAreFoundBehindMultiByteTextAndInFlowStyle) {
  // Characters and bytes drift apart in this text. Each \xC3\xA9 is one character in two bytes, so
  // a position counted in characters is 2 short at the `~` of sha512. The three-byte role adds 2
  // more, making it 4 short at `Null`. Using such a position as a byte offset would cut out the
  // wrong text.
  auto config = parse_config_document(
      "version: v\r\nfiles: [{url: \"\xC3\xA9\xC3\xA9\", sha512: ~, size: 1}]\r\n"
      "componments:\r\n  - {role: \xE4\xB8\xAD, version: Null, url: , md5: ~, size: 2}\r\n");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->files.at(0).url, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(config->files.at(0).sha512, "~");
  const Component& component = config->componments.at(0);
  EXPECT_EQ(component.role, "\xE4\xB8\xAD");
  EXPECT_EQ(component.version, "Null");
  // In flow style the empty value ends at the comma, which must not become part of the text.
  EXPECT_EQ(component.url, "");
  EXPECT_EQ(component.md5, "~");
}

TEST(FeedDocument, SizesArePlainUnsignedIntegers) {
  struct Case {
    const char* written;
    std::uint64_t size;
  };
  // A leading zero does not mean octal: "012" is 12, while "0o17" is 1 * 8 + 7 = 15. The last case
  // is 2^64 - 1, the largest size that fits; one more is an error in the next test.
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

// Two kinds of error are told apart. Text that is not an integer, or is quoted or tagged as a
// string, has an invalid type; an integer outside 0 to 2^64 - 1 has an invalid value.
TEST(FeedDocument, BadSizesFailWithTheTypeOrValue) {
  // The component's size sits on line 11, its value in column 11.
  struct Case {
    const char* written;
    std::string error;
  };
  const std::string where = " (componments[0], line 11 column 11)";
  const std::string expected =
      "invalid type for `size`: expected an unsigned 64-bit integer, found ";
  // Quoting decides before content does: "12" in quotes is refused although its digits would
  // parse. The block scalar is reported as a quoted string too, with its newline escaped as \x0a
  // so the message stays on one line. "0x" has no digits after its prefix and so is not an integer
  // at all.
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

// A feed's records in one text, so two readings of a feed can be compared whole.
std::string records_of(const Config& config) {
  // Each field the comparison should cover has to be added to this text; one left out could differ
  // without failing a test.
  std::string out = "version " + config.version + "\n";
  for (const auto& file : config.files) {
    out += "file " + file.url + " " + file.sha512 + " " + std::to_string(file.size) + "\n";
  }
  for (const auto& c : config.componments) {
    // The quotes around md5 make an empty digest visible in a failure message.
    out += "component " + c.role + " " + c.version + " " + c.url + " '" + c.md5 + "' " +
           std::to_string(c.size) + "\n";
  }
  return out;
}

// Line ends and merge keys as people write them read as the plain LF form of the same feed.
TEST(FeedDocument, HandWrittenYamlReadsAsItsPlainForm) {
  // This is the reference reading. It holds no blank line, which matters for the mixed line ends
  // below.
  const std::string plain = R"(version: 2.0
files:
  - url: app.7z
    sha512: c2hh
    size: 10
componments:
  - role: codecs
    version: 1.0.0
    url: codecs.7z
    md5: 0123456789abcdef0123456789abcdef
    size: 5
  - role: fonts
    version: 1.0.0
    url: fonts.7z
    md5: ''
    size: 7
)";
  // `defaults` is an unknown key at the root, so it is ignored as a field and serves just to hold
  // the anchor. The fonts entry writes its own empty md5, which must win over the merged digest.
  const std::string merged = R"(version: 2.0
defaults: &defaults
  version: 1.0.0
  md5: 0123456789abcdef0123456789abcdef
files:
  - url: app.7z
    sha512: c2hh
    size: 10
componments:
  - <<: *defaults
    role: codecs
    url: codecs.7z
    size: 5
  - <<: *defaults
    role: fonts
    url: fonts.7z
    md5: ''
    size: 7
)";
  // Both `current` and `base` offer a version; `current` comes first in the list, so 1.0.0 wins
  // over 0.9.0. The url from `base` loses to the one written in each entry.
  const std::string merged_lists = R"(version: 2.0
base: &base {version: 0.9.0, url: old.7z}
current: &current {version: 1.0.0}
digest: &digest {md5: 0123456789abcdef0123456789abcdef}
files: [{url: app.7z, sha512: c2hh, size: 10}]
componments:
  - <<: [*current, *digest, *base]
    role: codecs
    url: codecs.7z
    size: 5
  - {<<: [*current, *base], role: fonts, url: fonts.7z, md5: '', size: 7}
)";
  // `component` merges `common` and so is offered version 2.0, but its own 1.0.0 wins and is what
  // the entries receive. The root takes its version 2.0 through a merge key alone, and the file
  // entry merges a mapping written in place, without an alias.
  const std::string merged_twice = R"(common: &common
  version: 2.0
component: &component
  <<: *common
  version: 1.0.0
  md5: 0123456789abcdef0123456789abcdef
<<: *common
files:
  - <<: {url: app.7z, sha512: c2hh}
    size: 10
componments:
  - !!merge <<: *component
    role: codecs
    url: codecs.7z
    size: 5
  - <<: *component
    role: fonts
    url: fonts.7z
    md5: ""
    size: 7
)";
  const auto with_line_ends = [](const std::string& text, std::vector<std::string> ends) {
    std::string out;
    std::size_t line = 0;
    // The line ends are used in turn, starting over after the last, so `ends` must not be empty.
    // With "\r" and then "\n" in the list, a blank line between them would join the two into a
    // single CR LF and lose a line.
    for (const char c : text) out += c == '\n' ? ends[line++ % ends.size()] : std::string(1, c);
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"CR line ends", with_line_ends(plain, {"\r"})},
      {"CR LF line ends", with_line_ends(plain, {"\r\n"})},
      {"CR, LF and CR LF mixed", with_line_ends(plain, {"\r", "\n", "\r\n", "\r"})},
      {"a merge key with an alias; a written key wins over a merged one", merged},
      {"merge keys with lists of aliases; an earlier one wins", merged_lists},
      {"merges within merged mappings, at the root and tagged", merged_twice},
      {"merge keys and CR line ends", with_line_ends(merged, {"\r"})},
  };
  // The plain form must parse first, or there would be nothing to compare the other forms with.
  auto expected = parse_config_document(plain);
  ASSERT_TRUE(expected.ok()) << expected.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_config_document(c.text);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(records_of(config.value()), records_of(expected.value()));
  }
}

// Positions follow a pattern. A missing field points at the mapping that lacks it, a duplicate at
// its second key, and a wrong type at the value. For merged content the brackets name the entry
// that merges, while line and column show where the content is written.
TEST(FeedDocument, BrokenDocumentsFailWithTheRuleTheyBreak) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A text without any document is empty, but a null root is treated as a mapping without keys and
  // so lacks `version`. The last two cases reach separate limits. A mapping merged into itself
  // runs into the depth of 16. The nested lists are only a few levels deep, but lead through 1 +
  // 10 + 100 + 1000 = 1111 mappings, past the limit of 1000.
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
      {"CR line ends keep their line numbers",
       "version: v\rfiles:\r  - url: u\r    sha512: s\rcomponments: []\r",
       "missing field `size` (files[0], line 3 column 5)"},
      {"a merge key naming a scalar",
       "version: v\nfiles:\n  - <<: 12\n    url: u\n    sha512: s\n    size: 1\ncomponments: []\n",
       "invalid type for `<<`: expected a mapping or a sequence of mappings, found \"12\" "
       "(files[0], line 3 column 9)"},
      {"a merged list holding a scalar",
       "version: v\nfiles:\n  - <<: [{url: u}, x]\n    sha512: s\n    size: 1\ncomponments: []\n",
       "invalid type for `<<`: expected a mapping or a sequence of mappings, found \"x\" "
       "(files[0], line 3 column 20)"},
      {"a field that neither the entry nor its merged mapping has",
       "d: &d {sha512: s}\nversion: v\nfiles:\n  - <<: *d\n    size: 1\ncomponments: []\n",
       "missing field `url` (files[0], line 4 column 5)"},
      {"a key written twice beside a merge key",
       "d: &d {url: a}\nversion: v\nfiles:\n  - <<: *d\n    url: b\n    sha512: s\n    url: c\n"
       "    size: 1\ncomponments: []\n",
       "duplicate field `url` (files[0], line 7 column 5)"},
      {"a key written twice in a merged mapping",
       "d: &d {url: a, url: b}\nversion: v\nfiles:\n  - <<: *d\n    sha512: s\n    size: 1\n"
       "componments: []\n",
       "duplicate field `url` (files[0], line 1 column 16)"},
      {"two merge keys in one mapping",
       "d: &d {url: a}\ne: &e {sha512: s}\nversion: v\nfiles:\n  - <<: *d\n    <<: *e\n"
       "    size: 1\ncomponments: []\n",
       "duplicate field `<<` (files[0], line 6 column 5)"},
      {"a quoted size through a merge key",
       "d: &d {size: '12'}\nversion: v\nfiles:\n  - <<: *d\n    url: u\n    sha512: s\n"
       "componments: []\n",
       "invalid type for `size`: expected an unsigned 64-bit integer, found the quoted string "
       "\"12\" (files[0], line 1 column 14)"},
      {"a quoted \"<<\" is an ordinary key",
       "d: &d {url: u, sha512: s, size: 1}\nversion: v\nfiles:\n  - '<<': *d\ncomponments: []\n",
       "missing field `url` (files[0], line 4 column 5)"},
      {"a mapping merged into itself",
       "version: v\nfiles:\n  - &d {<<: *d, url: u, sha512: s, size: 1}\ncomponments: []\n",
       "merge keys nest deeper than 16 mappings (files[0], line 3 column 5)"},
      {"merges of lists of merges",
       "a: &a {url: u}\nb: &b {<<: [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]}\n"
       "c: &c {<<: [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]}\n"
       "d: &d {<<: [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]}\n"
       "version: v\nfiles: [{<<: *d, sha512: s, size: 1}]\ncomponments: []\n",
       "merge keys lead through more than 1000 mappings (files[0], line 1 column 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse_config_document(c.text);
    ASSERT_FALSE(config.ok());
    // The whole message is compared, so a change of wording or position in the reader has to be
    // repeated in the table.
    EXPECT_EQ(config.error(), c.error);
  }
}

TEST(FeedDocument, SyntaxErrorsNameWhereTheyHappen) {
  // An alias without an anchor, as in the last text, is reported as invalid YAML, not as a wrong
  // type for `version`.
  for (const char* text : {"version: [1, 2\n", "version: v\n  files: x\n bad", "version: [a, b}\n",
                           "{version: v", "version: *missing\n"}) {
    SCOPED_TRACE(text);
    auto config = parse_config_document(text);
    ASSERT_FALSE(config.ok());
    // Position 0 means the message begins with this prefix. The detail behind it is not compared.
    EXPECT_EQ(config.error().find("the feed is not valid YAML: "), 0u) << config.error();
  }
}

// Hostile shapes end in a value or an error, never a crash or a hang.
TEST(FeedDocument, HostileShapesEndInAnError) {
  const std::string deep_flow(100000, '[');
  std::string deep_block;
  // Line i is indented by i spaces, so each dash opens a sequence inside the one before it: 2100
  // levels in about 2.2 MB of text.
  for (int i = 0; i < 2100; ++i) deep_block += std::string(i, ' ') + "- \n";
  // The sequence contains itself, so code that followed its items down would not come to an end.
  const std::string cycle = "version: &a [*a]\nfiles: []\ncomponments: []\n";
  // Each level multiplies the one below: 10 items in `a`, 100 through `b`, 1000 through `c` and
  // 8000 through `d`. The component is a sequence where a mapping is required, so the feed has to
  // fail.
  const std::string laughs =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c]\n"
      "version: v\nfiles: [{url: u, sha512: s, size: 1}]\ncomponments: [*d]\n";
  const std::string stray_comma = ",c";  // once sent the reader's multi-document loop spinning
  // The list holds pointers because an initializer_list of strings would copy each text, megabytes
  // in the case of `deep_block`.
  for (const std::string* text : std::initializer_list<const std::string*>{
           &deep_flow, &deep_block, &cycle, &laughs, &stray_comma}) {
    auto config = parse_config_document(*text);
    // Any error will do here; its text is not checked.
    EXPECT_FALSE(config.ok());
  }
}

}  // namespace
}  // namespace fetchwell
