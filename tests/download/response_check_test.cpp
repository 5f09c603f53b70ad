// The checks an answer passes before a byte of it is written: its status, its Content-Range and
// the validator it names the archive by.
#include "download/response_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fetchwell {
namespace {

constexpr char kDate[] = "Wed, 21 Oct 2015 07:28:00 GMT";

// Each case is judged against an archive of 100 bytes. The results differ in what they say about
// the content: kNotHonoured means the answer is not the range asked for, kChanged that the host
// now has another archive.
TEST(ResponseCheckTest, AcceptsOnlyWhatWasAskedForOfTheArchiveAskedFor) {
  struct Case {
    std::string label;
    long status;
    HeaderMap headers;
    std::optional<PartRange> range;  // nothing: a plain request
    std::string validator;           // ours, sent as If-Range
    ResponseCheck expected;
  };
  // For a 206 the range must match exactly, and a stated size must be 100; "*" states none, so
  // there is nothing to contradict. A 200 to a range request is accepted only if the range was
  // 0-99, the whole archive. Otherwise the validator decides: the same one means the host merely
  // ignored the range, a different one means the archive changed. A weak ETag counts as different,
  // since it yields no name equal to ours. If no validator was sent, no change can be shown and
  // the result is kNotHonoured.
  const std::vector<Case> cases = {
      {"a failure", 503, {}, PartRange{0, 9}, "", ResponseCheck::kBadStatus},
      {"a plain request's failure", 404, {}, std::nullopt, "", ResponseCheck::kBadStatus},
      {"any success to a plain request", 200, {}, std::nullopt, "", ResponseCheck::kAccept},
      {"the range asked for",
       206,
       {{"content-range", "bytes 10-19/100"}},
       PartRange{10, 19},
       "",
       ResponseCheck::kAccept},
      {"the range asked for, of a size not given",
       206,
       {{"content-range", "bytes 10-19/*"}},
       PartRange{10, 19},
       "",
       ResponseCheck::kAccept},
      {"the range asked for of a file of another size",
       206,
       {{"content-range", "bytes 10-19/200"}},
       PartRange{10, 19},
       "",
       ResponseCheck::kChanged},
      {"another range",
       206,
       {{"content-range", "bytes 10-29/100"}},
       PartRange{10, 19},
       "",
       ResponseCheck::kNotHonoured},
      {"a 206 without a Content-Range",
       206,
       {},
       PartRange{10, 19},
       "",
       ResponseCheck::kNotHonoured},
      {"the whole archive when the range is the whole archive",
       200,
       {},
       PartRange{0, 99},
       "",
       ResponseCheck::kAccept},
      {"the whole archive under our validator",
       200,
       {{"etag", "\"a\""}},
       PartRange{10, 19},
       "\"a\"",
       ResponseCheck::kNotHonoured},
      {"the whole archive under another validator",
       200,
       {{"etag", "\"b\""}},
       PartRange{10, 19},
       "\"a\"",
       ResponseCheck::kChanged},
      {"the whole archive with only a weak ETag",
       200,
       {{"etag", "W/\"a\""}},
       PartRange{10, 19},
       "\"a\"",
       ResponseCheck::kChanged},
      {"the whole archive, asked for without a validator",
       200,
       {{"etag", "\"b\""}},
       PartRange{10, 19},
       "",
       ResponseCheck::kNotHonoured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(check_response(c.status, c.headers, c.range, 100, c.validator), c.expected);
  }
}

TEST(ResponseCheckTest, ReadsOnlyAWellFormedContentRange) {
  struct Case {
    std::string text;
    std::optional<ContentRange> expected;
  };
  // First and last are both inclusive, so 5-5 is a range of one byte and the last byte of a 6-byte
  // file. A range that runs backwards, another unit, a missing size or one that is not a number
  // makes the whole header unusable; no part of it is returned.
  const std::vector<Case> cases = {
      {"bytes 0-9/100", ContentRange{{0, 9}, 100}},
      {"bytes 5-5/6", ContentRange{{5, 5}, 6}},
      {"bytes 0-9/*", ContentRange{{0, 9}, std::nullopt}},
      {"bytes 9-0/100", std::nullopt},
      {"items 0-9/100", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"bytes 0-9/abc", std::nullopt},
      {"bytes -9/100", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_content_range({{"content-range", c.text}});
    // This has to stop the test on a mismatch, because the lines below dereference both values.
    // When both are empty the case is already proven and the loop moves on.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->range, c.expected->range);
    EXPECT_EQ(parsed->size, c.expected->size);
  }
  // A missing header gives the same empty result as a malformed one, so callers have one case to
  // handle.
  EXPECT_FALSE(parse_content_range({}));
}

// A strong ETag names the content; a weak one cannot vouch for byte ranges, and one that could
// not go out as a header again is no name at all.
TEST(ResponseCheckTest, NamesTheContentByItsStrongETagElseItsDate) {
  struct Case {
    std::string label;
    HeaderMap headers;
    std::string expected;
  };
  // The name is later sent back as If-Range, where a line break would end the header and turn "X:
  // y" into one of its own. Such an ETag is passed over for the date, just as a weak one is. A
  // date with a line break has nothing behind it to fall back on, so the name is empty, the same
  // as when neither header is present.
  const std::vector<Case> cases = {
      {"a strong ETag", {{"etag", "\"v1\""}, {"last-modified", kDate}}, "\"v1\""},
      {"a weak ETag", {{"etag", "W/\"v1\""}, {"last-modified", kDate}}, kDate},
      {"an ETag with a line break", {{"etag", "\"v1\"\r\nX: y"}, {"last-modified", kDate}}, kDate},
      {"only a date", {{"last-modified", kDate}}, kDate},
      {"neither", {}, ""},
      {"a date with a line break", {{"last-modified", std::string(kDate) + "\r\nX: y"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(validator_of(c.headers), c.expected);
  }
}

}  // namespace
}  // namespace fetchwell
