// Decoding response bodies: byte-order marks, Content-Type charsets, and repair of bad input.
#include "feed/text_decoding.h"

#include <gtest/gtest.h>

namespace fetchwell {
namespace {

// Writes each code unit as two bytes and adds no byte-order mark, so a caller that wants one must
// prepend it. U+00E9 becomes E9 00 in little-endian order and 00 E9 in big-endian; U+1F600 is
// already a surrogate pair here and becomes four bytes.
std::string utf16(std::u16string_view text, bool little_endian) {
  std::string out;
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  }
  return out;
}

TEST(TextDecodingCharset, ReadFromTheContentType) {
  struct Case {
    const char* content_type;
    const char* charset;
  };
  // The charset comes back in the case it was written in, without quotes or surrounding spaces.
  // The parameter name matches in any case but only as a whole, so `charsetx` counts as no
  // charset.
  const Case cases[] = {
      {"text/yaml; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/yaml;charset=\"utf-16\"", "utf-16"},
      {"text/yaml; format=x; Charset = koi8-r ", "koi8-r"},
      {"text/yaml", ""},
      {"", ""},
      {"text/yaml; charsetx=latin1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(charset_of(c.content_type), c.charset);
  }
}

TEST(TextDecoding, ByteOrderMarkThenCharsetThenUtf8) {
  // The sample mixes characters of one, two, three and four UTF-8 bytes; the last needs a
  // surrogate pair in UTF-16.
  const std::u16string text = u"version: 1.0 \u00e9\u4e2d\U0001F600";
  const std::string utf8 = "version: 1.0 \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string bytes;
    const char* content_type;
    std::string expected;
  };
  // A truncated sequence costs one U+FFFD, however many of its bytes arrived: F0 9F 98 gives one,
  // and C3 before `(` gives one and keeps the `(`. The lone surrogate D800 needs the explicit
  // length 2 because its first byte is zero and would end a C string. The expected text is split
  // before `b`, a hex digit that would otherwise join the \xBD escape.
  const Case cases[] = {
      {"UTF-16LE mark", "\xFF\xFE" + utf16(text, true), "", utf8},
      {"UTF-16BE mark", "\xFE\xFF" + utf16(text, false), "", utf8},
      {"UTF-8 mark is dropped", "\xEF\xBB\xBF" + utf8, "", utf8},
      {"a mark wins over the charset", "\xFF\xFE" + utf16(text, true),
       "text/yaml; charset=iso-8859-1", utf8},
      {"ISO-8859-1 by charset", "caf\xE9 \xD6l \xFF", "text/yaml; charset=ISO-8859-1",
       "caf\xC3\xA9 \xC3\x96l \xC3\xBF"},
      {"Latin-1 labels read as windows-1252", "\x80 \x93q\x94", "text/plain; charset=latin1",
       "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"UTF-16BE by charset", utf16(u"a\u00e9", false), "text/yaml; charset=UTF-16BE", "a\xC3\xA9"},
      {"windows-1251 by charset", "\xCF\xF0\xE8", "text/yaml; charset=windows-1251",
       "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"Shift_JIS by charset", "\x82\xA0", "text/yaml; charset=Shift_JIS", "\xE3\x81\x82"},
      {"no charset: UTF-8", utf8, "text/yaml", utf8},
      {"unknown charset: UTF-8", utf8, "text/yaml; charset=x-no-such-thing", utf8},
      {"malformed UTF-8 becomes U+FFFD", "a\xC3(b\xF0\x9F\x98", "", "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {"lone surrogate and odd byte in UTF-16",
       "\xFF\xFE" + utf16(u"a", true) + std::string("\x00\xD8", 2) + utf16(u"b", true) + "c", "",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"malformed Shift_JIS becomes U+FFFD", "a\x82", "text/yaml; charset=shift_jis",
       "a\xEF\xBF\xBD"},
      {"empty body", "", "text/yaml; charset=utf-16", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.bytes, c.content_type), c.expected);
  }
}

}  // namespace
}  // namespace fetchwell
