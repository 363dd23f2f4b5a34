/*
 * Parses changelog text line by line into releases, each with an intro, sections and items, then
 * splits bold lead-ins off every item in a second pass.
 */
#include "formats/changelog.h"

#include "support/text.h"

namespace mv {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void append_word(std::string& to, std::string_view text) {
  if (!to.empty()) to += ' ';
  to += text;
}

// Example: "**Faster**: loads" gives lead "Faster" and text "loads"; text without a closing "**"
// stays whole with no lead.
void split_lead(ReleaseItem& item) {
  if (!starts_with(item.text, "**")) return;
  size_t close = item.text.find("**", 2);
  if (close == std::string::npos) return;
  item.lead = item.text.substr(2, close - 2);
  std::string_view rest = std::string_view(item.text).substr(close + 2);
  while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  item.text = std::string(trim_unicode_space(rest));
}

}  // namespace

std::vector<Release> parse_changelog(std::string_view text) {
  std::vector<Release> releases;
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim_unicode_space(line);
    if (starts_with(t, "## ")) {
      releases.push_back(Release{std::string(trim_unicode_space(t.substr(3))), "", {}});
      continue;
    }
    // Lines before the first "## " heading, and blank lines, are dropped.
    if (releases.empty() || t.empty()) continue;
    Release& release = releases.back();
    if (t.size() >= 4 && starts_with(t, "### ")) {
      release.sections.push_back(ReleaseSection{std::string(trim_unicode_space(t.substr(4))), {}});
      continue;
    }
    if (t.size() >= 2 && starts_with(t, "- ")) {
      // An item that comes before any "### " section of its release is dropped.
      if (!release.sections.empty()) release.sections.back().items.push_back(ReleaseItem{"", std::string(t.substr(2))});
      continue;
    }
    bool continues_item = !release.sections.empty() && !release.sections.back().items.empty() &&
                          starts_with(line, " ");
    if (continues_item) {
      std::string& item_text = release.sections.back().items.back().text;
      item_text += ' ';
      item_text += t;
    } else {
      append_word(release.intro, t);
    }
  }
  // Runs after all lines are read, so a lead is split from an item's full, joined text.
  for (Release& release : releases) {
    for (ReleaseSection& section : release.sections) {
      for (ReleaseItem& item : section.items) split_lead(item);
    }
  }
  return releases;
}

}  // namespace mv
