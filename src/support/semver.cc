/*
 * Parses version text into SemVer fields and orders versions. parse_semver cuts off the build part
 * at the first `+`, then the pre-release at the first `-` of what remains, and reads the three
 * numbers last; split and parse_identifiers serve both suffixes. compare_precedence ranks the
 * numbers and then the pre-release lists through compare_identifiers, and operator<=> adds the
 * build lists as a final tie-break, with operator== defined from it.
 */
#include "support/semver.h"

#include <algorithm>

#include <fmt/format.h>

namespace mv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Always yields at least one part. An empty text gives one empty part, and "1..2" gives an empty
// middle part, which the callers then refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

Result<uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return fail("empty {} version", what);
  uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return fail("unexpected character `{}` in the {} version", c, what);
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying: value * 10 + digit stays within uint64_t exactly when value <=
    // (UINT64_MAX - digit) / 10, so a number too large fails here instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) return fail("the {} version is too large", what);
    value = value * 10 + digit;
  }
  // This is tested after the digits, so "0x" reports the character. "0" passes and "007" fails.
  if (s.size() > 1 && s[0] == '0') return fail("leading zero in the {} version", what);
  return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, std::string_view what, bool numeric_zero_rule) {
  std::vector<std::string> out;
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return fail("empty identifier in the {}", what);
    for (char c : id) {
      if (!is_ident_char(c)) return fail("unexpected character `{}` in the {}", c, what);
    }
    // Only the pre-release applies this rule, so build metadata may keep "007". An identifier with
    // a letter, such as "0a", is not numeric and passes.
    if (numeric_zero_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return fail("leading zero in a numeric identifier of the {}", what);
    }
    out.emplace_back(id);
  }
  return out;
}

// Digit strings by value without overflow: fewer significant digits is
// smaller, equal lengths compare bytewise.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // find_first_not_of gives npos for an all-zero string, and capping it at the size leaves an
  // empty view, so "000" and "0" both trim to empty and tie here. For "007" against "10", the
  // trimmed "7" is shorter than "10", so "007" is less.
  std::string_view ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string_view tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta <=> tb; c != 0) return c;
  return a.size() <=> b.size();  // only build identifiers differ here: `1 < 01`
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    bool da = all_digits(a[i]);
    bool db = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (da && db) {
      c = compare_numeric(a[i], b[i]);
    } else if (da != db) {
      // A numeric identifier ranks below an alphanumeric one at the same position, so "1" <
      // "alpha".
      c = da ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i] <=> b[i];
    }
    if (c != 0) return c;
  }
  // When all shared positions tie, the longer list ranks higher, so ["alpha"] < ["alpha", "1"].
  // Two empty lists are equal.
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  // The parser refuses empty identifiers and stray text, so this rebuilds exactly the text that
  // was parsed.
  for (size_t i = 0; i < pre.size(); i++) out += (i == 0 ? "-" : ".") + pre[i];
  for (size_t i = 0; i < build.size(); i++) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty version");
  if (text.size() > kMaxVersionLength)
    return fail("the version is {} bytes long; a version has at most {}", text.size(), kMaxVersionLength);
  SemVer v;
  std::string_view rest = text;
  // The build part is cut first, so a `-` inside it does not mark a pre-release: "1.0.0+a-b" has
  // build ["a-b"] and no pre-release. In the pre-release only the first `-` splits, so "1.0.0-x-y"
  // gives ["x-y"].
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return fail(build.error());
    v.build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
    if (!pre) return fail(pre.error());
    v.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> numbers = split(rest, '.');
  if (numbers.size() != 3) return fail("expected three numbers separated by dots, found {}", numbers.size());
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; i++) {
    auto n = parse_number(numbers[i], kNames[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same numbers.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

// Equality goes through operator<=>, so two versions that differ only in build metadata are
// unequal even though compare_precedence ties them.
bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace mv
