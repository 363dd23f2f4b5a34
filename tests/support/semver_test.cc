/*
 * Checks parse_semver and the ordering of parsed versions under the Semantic Versioning grammar.
 * Valid texts must split into their three numbers, pre-release and build identifiers, and print
 * back unchanged through text(). Invalid texts must give an exact message naming the part at
 * fault. A length cap, kMaxVersionLength, is applied before any splitting. Comparison orders by
 * precedence and then by build metadata, while compare_precedence alone ignores build metadata.
 */
#include "support/semver.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    std::string text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  // The three core numbers are 64-bit: UINT64_MAX is accepted. A numeric pre-release identifier
  // wider than that is kept as text.
  const Case cases[] = {
      {"0.0.0", 0, 0, 0, {}, {}},
      {"1.2.3", 1, 2, 3, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
      {"1.2.3-99999999999999999999999", 1, 2, 3, {"99999999999999999999999"}, {}},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // text() must reproduce the input byte for byte, leading zeros in build metadata included.
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(SemVer, RefusesWhatIsNotStrictlyAVersion) {
  struct Case {
    std::string text;
    std::string error;
  };
  // "found N" counts the parts that were read. In "1.2.-3" the '-' starts a pre-release, which
  // leaves the patch empty. 2^64 overflows the major number. For "é" only its first byte is
  // reported.
  const Case cases[] = {
      {"", "empty version"},
      {"1", "expected three numbers separated by dots, found 1"},
      {"1.2", "expected three numbers separated by dots, found 2"},
      {"1.2.3.4", "expected three numbers separated by dots, found 4"},
      {"01.2.3", "leading zero in the major version"},
      {"1.02.3", "leading zero in the minor version"},
      {"1.2.03", "leading zero in the patch version"},
      {"v1.2.3", "unexpected character `v` in the major version"},
      {" 1.2.3", "unexpected character ` ` in the major version"},
      {"1.2.3 ", "unexpected character ` ` in the patch version"},
      {"1..3", "empty minor version"},
      {"1.2.3-", "empty identifier in the pre-release"},
      {"1.2.3+", "empty identifier in the build metadata"},
      {"1.2.3-a..b", "empty identifier in the pre-release"},
      {"1.2.3-01", "leading zero in a numeric identifier of the pre-release"},
      {"1.2.3-a_b", "unexpected character `_` in the pre-release"},
      {"1.2.3+a+b", "unexpected character `+` in the build metadata"},
      {"1.2.-3", "empty patch version"},
      {"18446744073709551616.0.0", "the major version is too large"},
      {"1.2.3-é", "unexpected character `\xC3` in the pre-release"},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().text(), c.error) << c.text;
  }
}

// A version comes from outside (a feed, a program's answer): its length is
// capped before any part of it is split or copied.
TEST(SemVer, RefusesAVersionLongerThanTheCap) {
  // "1.2.3-" is 6 bytes, so cap - 6 letters make exactly kMaxVersionLength bytes, which is
  // accepted.
  const std::string at_cap = "1.2.3-" + std::string(kMaxVersionLength - 6, 'a');
  ASSERT_EQ(at_cap.size(), kMaxVersionLength);
  auto read = parse_semver(at_cap);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text(), at_cap);
  // One byte over the cap in a pre-release or in build metadata, a ten-million-byte text, and cap
  // + 1 dots: the dots fail on length before the grammar is applied.
  const std::string too_long[] = {
      "1.2.3-" + std::string(kMaxVersionLength - 5, 'a'),
      "1.2.3+" + std::string(kMaxVersionLength - 5, '0'),
      "1.2.3-" + std::string(10'000'000, 'a'),
      std::string(kMaxVersionLength + 1, '.'),
  };
  for (const std::string& text : too_long) {
    auto v = parse_semver(text);
    ASSERT_FALSE(v) << text.size();
    // The message reports the whole input length, not a cut length.
    EXPECT_EQ(v.error().text(),
              fmt::format("the version is {} bytes long; a version has at most {}", text.size(), kMaxVersionLength));
  }
}

TEST(SemVer, BuildMetadataMayHaveLeadingZeros) {
  // Leading zeros are refused in numeric pre-release identifiers but allowed in build metadata.
  EXPECT_TRUE(parse_semver("1.2.3+01.007"));
  EXPECT_TRUE(parse_semver("1.2.3-rc.0+0"));
}

// Each list is in strictly ascending order.
TEST(SemVer, OrdersByPrecedenceThenBuild) {
  // In the last chain, "+1" < "+01" < "+001" < "+2" means build numbers compare by value, with
  // longer text after on a tie. "1.0.0" sorts before any build, more identifiers sort later, and
  // numbers sort before letters.
  const std::vector<std::vector<std::string>> chains = {
      // The example of the standard.
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      // Numbers compare as numbers, not as text.
      {"0.2.0", "0.10.1", "0.10.2", "9.0.0", "10.0.0"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-a", "1.0.0-a-", "1.0.0-b"},
      // ASCII order in alphanumeric identifiers: upper case first.
      {"1.0.0-Z", "1.0.0-a"},
      // Build metadata breaks ties last.
      {"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10",
       "1.0.0+10.1", "1.0.0+a", "1.0.0+b.1", "1.0.1+0"},
  };
  for (const auto& chain : chains) {
    for (size_t i = 0; i + 1 < chain.size(); i++) {
      auto a = parse_semver(chain[i]);
      auto b = parse_semver(chain[i + 1]);
      ASSERT_TRUE(a && b) << chain[i] << " " << chain[i + 1];
      // Only neighbours are compared, each pair with <, > and !=.
      EXPECT_LT(*a, *b) << chain[i] << " < " << chain[i + 1];
      EXPECT_GT(*b, *a) << chain[i + 1] << " > " << chain[i];
      EXPECT_NE(*a, *b);
    }
  }
}

TEST(SemVer, PrecedenceAloneIgnoresBuild) {
  auto a = *parse_semver("1.0.0+a");
  auto b = *parse_semver("1.0.0+b");
  // Precedence alone calls the two versions equal, while < still orders them by build. Equality
  // needs the same build metadata as well.
  EXPECT_EQ(compare_precedence(a, b), std::strong_ordering::equal);
  EXPECT_LT(a, b);
  EXPECT_EQ(*parse_semver("1.2.3-rc.1+x"), *parse_semver("1.2.3-rc.1+x"));
}

}  // namespace
}  // namespace mv
