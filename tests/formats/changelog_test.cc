/*
 * Checks that parse_changelog turns Markdown-like text into releases: each "## " heading starts
 * one, "### " starts a section, "- " lines become items, and other text joins the release intro
 * with single spaces. The table cases pin how an item's bold lead is split from its text, and the
 * odd-line test shows what joins the intro and what is dropped.
 */
#include "formats/changelog.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

TEST(ChangelogTest, ReadsTheExample) {
  auto releases = parse_changelog(
      "# Changelog\n\n## 2.0\nBig update.\n### Fixed\n- **Audio**: no more crackle\n  on some cards.\n"
      "- Faster start.\nMore text.\n");
  ASSERT_EQ(releases.size(), 1u);
  const Release& r = releases[0];
  EXPECT_EQ(r.version, "2.0");
  // "More text." after the items joins the intro, not the last item.
  EXPECT_EQ(r.intro, "Big update. More text.");
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].title, "Fixed");
  ASSERT_EQ(r.sections[0].items.size(), 2u);
  // The indented "  on some cards." continues the item after one space, and the colon after the
  // lead is removed.
  EXPECT_EQ(r.sections[0].items[0], (ReleaseItem{"Audio", "no more crackle on some cards."}));
  EXPECT_EQ(r.sections[0].items[1], (ReleaseItem{"", "Faster start."}));
}

struct ItemCase {
  const char* name;
  const char* body;  // lines after "## 1\n### S\n"
  ReleaseItem item;
};

class ChangelogItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ChangelogItemTest, SplitsLeadAndText) {
  auto releases = parse_changelog(std::string("## 1\n### S\n") + GetParam().body);
  ASSERT_EQ(releases.size(), 1u);
  ASSERT_EQ(releases[0].sections.size(), 1u);
  ASSERT_EQ(releases[0].sections[0].items.size(), 1u);
  EXPECT_EQ(releases[0].sections[0].items[0], GetParam().item);
}

// Each case's name becomes its test suffix; "space_before_colon" keeps ": b" as text because the
// colon must directly follow the closing "**".
INSTANTIATE_TEST_SUITE_P(
    Items, ChangelogItemTest,
    ::testing::Values(ItemCase{"lead_only", "- **Lead**\n", {"Lead", ""}},
                      ItemCase{"two_colons", "- **A**:: b\n", {"A", "b"}},
                      ItemCase{"space_before_colon", "- **A** : b\n", {"A", ": b"}},
                      ItemCase{"unclosed", "- **A b\n", {"", "**A b"}},
                      ItemCase{"four_asterisks", "- ****text\n", {"", "text"}},
                      ItemCase{"two_spaces", "-  x\n", {"", " x"}},
                      ItemCase{"crlf", "- **A**: b\r\n  c\r\n", {"A", "b c"}},
                      ItemCase{"lead_across_lines", "- **A\n  B**: c\n", {"A B", "c"}}),
    [](const auto& info) { return info.param.name; });

TEST(ChangelogTest, OddLinesGoToTheIntroOrAreDropped) {
  auto releases = parse_changelog(
      "- before any release\n##\n## \t 1.0  \n- item before a section\n### S\n   indented text\n- a\n\tTabbed\n"
      "##\n###nospace\n\u00a0\n- b\n");
  ASSERT_EQ(releases.size(), 1u);
  const Release& r = releases[0];
  // The version is trimmed of the spaces and tab around "1.0".
  EXPECT_EQ(r.version, "1.0");
  // "##" and "###nospace" lack a following space, so they are intro text; "\tTabbed" after "- a"
  // joins the intro rather than that item.
  EXPECT_EQ(r.intro, "indented text Tabbed ## ###nospace");
  ASSERT_EQ(r.sections.size(), 1u);
  ASSERT_EQ(r.sections[0].items.size(), 2u);
  EXPECT_EQ(r.sections[0].items[0].text, "a");
  EXPECT_EQ(r.sections[0].items[1].text, "b");
}

TEST(ChangelogTest, NoHeadingGivesNothing) {
  // Without any "## " heading there is no release, so "# Changelog" and its text give nothing.
  EXPECT_TRUE(parse_changelog("# Changelog\n\nJust text.\n").empty());
  EXPECT_TRUE(parse_changelog("").empty());
}

}  // namespace
}  // namespace mv
