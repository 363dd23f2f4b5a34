#include "formats/changelog.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace mv {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

void append_word(std::string& to, std::string_view text) {
  if (!to.empty()) to += ' ';
  to += text;
}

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

std::string_view trim_unicode_space(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t length = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<Release> parse_changelog(std::string_view text) {
  std::vector<Release> releases;
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim_unicode_space(line);
    if (starts_with(t, "## ")) {
      releases.push_back(Release{std::string(trim_unicode_space(t.substr(3))), "", {}});
      continue;
    }
    if (releases.empty() || t.empty()) continue;
    Release& release = releases.back();
    if (t.size() >= 4 && starts_with(t, "### ")) {
      release.sections.push_back(ReleaseSection{std::string(trim_unicode_space(t.substr(4))), {}});
      continue;
    }
    if (t.size() >= 2 && starts_with(t, "- ")) {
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
  for (Release& release : releases) {
    for (ReleaseSection& section : release.sections) {
      for (ReleaseItem& item : section.items) split_lead(item);
    }
  }
  return releases;
}

}  // namespace mv
