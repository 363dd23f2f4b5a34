// Patch notes from a changelog in a small subset of Markdown: "## " release
// headings, "### " section headings, "- " items with an optional bold lead-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct ReleaseItem {
  std::string lead;  // the bold lead-in, "" when none
  std::string text;
  bool operator==(const ReleaseItem&) const = default;
};

struct ReleaseSection {
  std::string title;
  std::vector<ReleaseItem> items;
  bool operator==(const ReleaseSection&) const = default;
};

struct Release {
  std::string version;
  std::string intro;  // free text joined into one paragraph
  std::vector<ReleaseSection> sections;
  bool operator==(const Release&) const = default;
};

// Never fails: any text gives a list, possibly empty.
std::vector<Release> parse_changelog(std::string_view text);

}  // namespace mv
