#include "feed/text_decoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "core/utf8.h"

namespace fetchwell {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

enum class Kind { kUtf8, kUtf16Le, kUtf16Be, kWindows1252, kIconv };

struct Encoding {
  Kind kind;
  const char* iconv_name = nullptr;  // for kIconv
};

struct Label {
  std::string_view label;
  Encoding encoding;
};

// The labels we know, as the web names them. As on the web, Latin-1 and ASCII are read as
// windows-1252, of which they are subsets.
constexpr Label kLabels[] = {
    {"utf-8", {Kind::kUtf8}},
    {"utf8", {Kind::kUtf8}},
    {"unicode-1-1-utf-8", {Kind::kUtf8}},
    {"utf-16", {Kind::kUtf16Le}},
    {"utf-16le", {Kind::kUtf16Le}},
    {"ucs-2", {Kind::kUtf16Le}},
    {"unicode", {Kind::kUtf16Le}},
    {"utf-16be", {Kind::kUtf16Be}},
    {"iso-8859-1", {Kind::kWindows1252}},
    {"iso8859-1", {Kind::kWindows1252}},
    {"iso_8859-1", {Kind::kWindows1252}},
    {"latin1", {Kind::kWindows1252}},
    {"l1", {Kind::kWindows1252}},
    {"us-ascii", {Kind::kWindows1252}},
    {"ascii", {Kind::kWindows1252}},
    {"windows-1252", {Kind::kWindows1252}},
    {"cp1252", {Kind::kWindows1252}},
    {"iso-8859-2", {Kind::kIconv, "ISO-8859-2"}},
    {"iso-8859-3", {Kind::kIconv, "ISO-8859-3"}},
    {"iso-8859-4", {Kind::kIconv, "ISO-8859-4"}},
    {"iso-8859-5", {Kind::kIconv, "ISO-8859-5"}},
    {"iso-8859-6", {Kind::kIconv, "ISO-8859-6"}},
    {"iso-8859-7", {Kind::kIconv, "ISO-8859-7"}},
    {"iso-8859-8", {Kind::kIconv, "ISO-8859-8"}},
    {"iso-8859-10", {Kind::kIconv, "ISO-8859-10"}},
    {"iso-8859-13", {Kind::kIconv, "ISO-8859-13"}},
    {"iso-8859-14", {Kind::kIconv, "ISO-8859-14"}},
    {"iso-8859-15", {Kind::kIconv, "ISO-8859-15"}},
    {"iso-8859-16", {Kind::kIconv, "ISO-8859-16"}},
    {"windows-1250", {Kind::kIconv, "CP1250"}},
    {"windows-1251", {Kind::kIconv, "CP1251"}},
    {"windows-1253", {Kind::kIconv, "CP1253"}},
    {"windows-1254", {Kind::kIconv, "CP1254"}},
    {"windows-1255", {Kind::kIconv, "CP1255"}},
    {"windows-1256", {Kind::kIconv, "CP1256"}},
    {"windows-1257", {Kind::kIconv, "CP1257"}},
    {"windows-1258", {Kind::kIconv, "CP1258"}},
    {"koi8-r", {Kind::kIconv, "KOI8-R"}},
    {"koi8-u", {Kind::kIconv, "KOI8-U"}},
    {"ibm866", {Kind::kIconv, "CP866"}},
    {"macintosh", {Kind::kIconv, "MACINTOSH"}},
    {"shift_jis", {Kind::kIconv, "CP932"}},
    {"sjis", {Kind::kIconv, "CP932"}},
    {"windows-31j", {Kind::kIconv, "CP932"}},
    {"euc-jp", {Kind::kIconv, "EUC-JP"}},
    {"iso-2022-jp", {Kind::kIconv, "ISO-2022-JP"}},
    {"gbk", {Kind::kIconv, "GB18030"}},
    {"gb2312", {Kind::kIconv, "GB18030"}},
    {"gb18030", {Kind::kIconv, "GB18030"}},
    {"big5", {Kind::kIconv, "BIG5-HKSCS"}},
    {"euc-kr", {Kind::kIconv, "CP949"}},
};

// windows-1252 at 0x80..0x9F; the five unassigned bytes stand for themselves.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<Encoding> encoding_for(std::string_view charset) {
  const std::string label = lower(charset);
  for (const auto& entry : kLabels) {
    if (entry.label == label) return entry.encoding;
  }
  return std::nullopt;
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8 | a) : (a << 8 | b));
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char16_t first = unit(i);
    i += 2;
    if (first < 0xD800 || first > 0xDFFF) {
      append_utf8(out, first);
    } else if (first <= 0xDBFF && i + 1 < bytes.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t{first} - 0xD800) << 10) + (unit(i) - 0xDC00));
      i += 2;
    } else {
      append_utf8(out, kReplacement);  // a lone surrogate
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);  // an odd byte at the end
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte <= 0x9F) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

// Legacy multi-byte and single-byte encodings through the C library's converter. Each byte that
// does not start a valid sequence becomes U+FFFD and decoding goes on after it.
std::optional<std::string> decode_with_iconv(std::string_view bytes, const char* name) {
  iconv_t converter = iconv_open("UTF-8", name);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (true) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = in_left > 0 ? iconv(converter, &in, &in_left, &next, &out_left)
                                         : iconv(converter, nullptr, nullptr, &next, &out_left);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (done != static_cast<std::size_t>(-1)) {
      if (in_left == 0 && next == buffer) break;  // all read and the shift state flushed
      continue;
    }
    if (error == E2BIG) continue;
    append_utf8(out, kReplacement);
    if (error != EILSEQ || in_left == 0) break;  // EINVAL: a sequence cut off at the end
    ++in;
    --in_left;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  iconv_close(converter);
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    const std::string_view parameter =
        content_type.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && lower(trim(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(trim(value));
    }
    start = end;
  }
  return "";
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return to_valid_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  const auto encoding = encoding_for(charset_of(content_type));
  switch (encoding ? encoding->kind : Kind::kUtf8) {
    case Kind::kUtf16Le:
      return decode_utf16(bytes, true);
    case Kind::kUtf16Be:
      return decode_utf16(bytes, false);
    case Kind::kWindows1252:
      return decode_windows_1252(bytes);
    case Kind::kIconv:
      if (auto text = decode_with_iconv(bytes, encoding->iconv_name)) return *text;
      break;
    case Kind::kUtf8:
      break;
  }
  return to_valid_utf8(bytes);
}

}  // namespace fetchwell
