#include "support/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mv
