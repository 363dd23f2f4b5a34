#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

TEST(SizeTextTest, RoundsAroundTheUnitBoundaries) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 MB"},
      {499'999, "0 MB"},
      {500'000, "1 MB"},
      {999'499'999, "999 MB"},
      {999'500'000, "1000 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'050'000'000, "1.1 GB"},
      {1'250'000'000, "1.2 GB"},
      {1'950'000'000, "1.9 GB"},
      {9'999'999'999, "10.0 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(Utf8Test, ReplacesInvalidSequences) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));       // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));   // surrogate
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("a\xE2\x82"), "a\xEF\xBF\xBD");  // truncated sequence: one replacement
  EXPECT_EQ(path_text(std::filesystem::path("/games/\xFFx")), "/games/\xEF\xBF\xBDx");
}

// The cut falls at the last character boundary within the limit, whatever
// length the character there has; a value within the limit is whole.
TEST(QuotedValueTest, CutsAtACharacterBoundaryWithAMark) {
  auto brackets = [](std::string_view s) { return "<" + std::string(s) + ">"; };
  struct Case {
    std::string value;
    std::string text;
  };
  const std::string a9 = std::string(9, 'a');
  const Case cases[] = {
      {"", "<>"},
      {std::string(10, 'a'), "<" + std::string(10, 'a') + ">"},
      {std::string(11, 'a'), "<" + std::string(10, 'a') + ">\u2026 (cut from 11 bytes)"},
      {a9 + "\xC3\xA9", "<" + a9 + ">\u2026 (cut from 11 bytes)"},
      {a9 + "a\xC3\xA9", "<" + a9 + "a>\u2026 (cut from 12 bytes)"},
      {"aaaaaaa\xF0\x9F\x98\x80", "<aaaaaaa>\u2026 (cut from 11 bytes)"},
      {"aaaaaa\xF0\x9F\x98\x80" "b", "<aaaaaa\xF0\x9F\x98\x80>\u2026 (cut from 11 bytes)"},
      // Bytes that are no character are kept up to the limit as they come.
      {a9 + "\xFF\xFF", "<" + a9 + "\xFF>\u2026 (cut from 11 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_value(c.value, +brackets, 10), c.text) << c.value;
  EXPECT_EQ(quoted_value(std::string(kQuotedValueLimit + 1, 'x'), +brackets),
            "<" + std::string(kQuotedValueLimit, 'x') + ">\u2026 (cut from 101 bytes)");
}

// Code points one at a time, forwards and backwards: valid sequences of each
// length, and bytes that are none (a stray continuation, a cut sequence).
TEST(CodePointTest, StepsOverEachSequenceBothWays) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80z\xE2\x82";
  std::vector<int32_t> forward;
  for (size_t i = 0; i < s.size();) forward.push_back(next_code_point(s, i));
  EXPECT_EQ(forward, (std::vector<int32_t>{'a', 0xE9, 0x20AC, 0x1F600, -1, 'z', -1}));
  std::vector<int32_t> backward;
  for (size_t end = s.size(); end > 0;) backward.push_back(previous_code_point(s, end));
  ASSERT_GE(backward.size(), 6u);
  EXPECT_LT(backward.front(), 0);
  EXPECT_EQ(std::vector<int32_t>(backward.end() - 5, backward.end()),
            (std::vector<int32_t>{-1, 0x1F600, 0x20AC, 0xE9, 'a'}));
}

// Each length at its edges; what is no scalar value appends nothing.
TEST(CodePointTest, AppendsTheUtf8OfAScalarValue) {
  std::string out;
  for (int32_t c : {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDFFF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF,
                    0x110000, -1}) {
    append_utf8(out, c);
  }
  EXPECT_EQ(out, std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"
                             "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                             26));
}

TEST(TrimTest, UnicodeWhiteSpaceGoesAndAnythingElseStays) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\xC2\xA0\xE3\x80\x80x y\t\r\n", "x y"},  // no-break and ideographic spaces
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},         // a zero-width space is no White_Space
      {"\xFF x \xFF", "\xFF x \xFF"},             // bytes that are no UTF-8 stop the trim
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
  EXPECT_EQ(skip_unicode_space("\xC2\xA0 a", 0), 3u);
}

TEST(SplitLinesTest, LineFeedsWithTheirCarriageReturns) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(split_lines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(split_lines("a\n"), (Lines{"a"}));
  EXPECT_EQ(split_lines("a\rb\r"), (Lines{"a\rb\r"}));
  EXPECT_EQ(split_lines(""), Lines{});
}

TEST(AsciiTest, LowerCaseAndHexDigits) {
  EXPECT_EQ(ascii_lower("ISO.Iso \xC3\x89Z"), "iso.iso \xC3\x89z");
  const std::string digits = "09afAFgG/:@`";
  std::vector<int> values;
  for (char c : digits) values.push_back(hex_digit_value(c));
  EXPECT_EQ(values, (std::vector<int>{0, 9, 10, 15, 10, 15, -1, -1, -1, -1, -1, -1}));
}

}  // namespace
}  // namespace mv
