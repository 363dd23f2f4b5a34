// Semantic versions (SemVer 2.0.0), parsed strictly: three dot-separated whole
// numbers without leading zeros, then an optional pre-release part after `-`
// and an optional build part after `+`. Nothing may come before the first
// number or after the build part (no `v` prefix, no white space).
//
// Versions order by precedence: major, minor and patch numerically, then the
// pre-release (a version without one above any with one; identifiers one by
// one, numeric ones numerically and below alphanumeric ones, which compare by
// their ASCII bytes; a longer list above its own prefix). Where all of that
// ties, the build metadata decides, so the order is total and agrees with
// equality: no build part sorts first, then identifier by identifier as for
// the pre-release, numeric identifiers by value and then by length (a build
// identifier may have leading zeros: `1 < 01 < 001 < 2`).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mv {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers; empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  // The version's text, as parsed: `1.2.3-rc.1+build.5`.
  std::string text() const;
};

// The longest version text read: far past any real version, and short enough
// that a text from outside costs nothing to refuse.
inline constexpr size_t kMaxVersionLength = 256;

// Parses `text` strictly. Errors say what is wrong: "empty version",
// "leading zero in the major version", "unexpected character `x` ...". A
// text longer than kMaxVersionLength is refused before it is looked at.
Result<SemVer> parse_semver(std::string_view text);

// Precedence with the build metadata as the last tie-break.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
bool operator==(const SemVer& a, const SemVer& b);

// SemVer 2.0.0 precedence alone: build metadata is ignored, so two versions
// differing only in their build part compare equivalent.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace mv
