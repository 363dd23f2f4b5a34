/*
 * Tests read_release_manifest, which reads a release manifest in object or five-element array form
 * and, under schema 2, a builds map from platform name to package kind to Build. Errors in the
 * top-level fields are prefixed with the source URL and end in a line and column, while errors
 * from inside builds have neither. platform_build picks one build from that map, and
 * is_safe_name_part is the rule that version and build file names must pass.
 */
#include "formats/release_manifest.h"

#include <gtest/gtest.h>

namespace mv {
namespace {

// Used only to form the prefix of the error messages.
constexpr std::string_view kUrl = "https://files.example/ostrel/latest.json";

struct Case {
  std::string name;
  std::string text;
  std::string error;  // "" for success
};

class ManifestErrors : public ::testing::TestWithParam<Case> {};

TEST_P(ManifestErrors, GiveTheExactText) {
  const Case& c = GetParam();
  auto m = read_release_manifest(c.text, kUrl);
  ASSERT_FALSE(m) << c.name;
  EXPECT_EQ(m.error().text(), c.error) << c.name;
}

// The prefix that every top-level error carries, built from kUrl.
const std::string kNot = "https://files.example/ostrel/latest.json is not a release manifest: ";

// The array form holds schema, version, date, notes and builds, so four or six elements are
// refused. Schema is a u32, so 4294967296, one past its maximum, is out of range. Under schema 2 a
// missing builds reads as null and fails. On every platform the kind must be lowercase game or
// materials, a build may be an object or a three-element array, and its file must be a plain file
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestErrors,
    ::testing::Values(
        Case{"schema missing", R"({"version":"1"})", kNot + "missing field `schema` at line 1 column 15"},
        Case{"version missing", R"({"schema":1})", kNot + "missing field `version` at line 1 column 12"},
        Case{"version twice", "{\"schema\":1,\n\"version\":\"1\",\n\"version\":\"2\"}",
             kNot + "duplicate field `version` at line 3 column 9"},
        Case{"schema as text", R"({"schema":"2","version":"1"})",
             kNot + "invalid type: string \"2\", expected u32 at line 1 column 13"},
        Case{"schema too large", R"({"schema":4294967296,"version":"1"})",
             kNot + "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        Case{"schema negative", R"({"schema":-1,"version":"1"})",
             kNot + "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        Case{"version a number", R"({"schema":1,"version":1})",
             kNot + "invalid type: integer `1`, expected a string at line 1 column 23"},
        Case{"date a number", R"({"schema":1,"version":"1","date":5})",
             kNot + "invalid type: integer `5`, expected a string at line 1 column 34"},
        Case{"top-level string", R"("manifest")", kNot + "invalid type: string \"manifest\", expected struct Raw at line 1 column 10"},
        Case{"four elements", R"([2,"1",null,null])", kNot + "invalid length 4, expected struct Raw with 5 elements at line 1 column 17"},
        Case{"six elements", R"([2,"1",null,null,null,1])",
             kNot + "invalid length 6, expected fewer elements in array at line 1 column 24"},
        Case{"byte-order mark", "\xEF\xBB\xBF{\"schema\":1,\"version\":\"1\"}", kNot + "expected value at line 1 column 1"},
        Case{"second value", R"({"schema":1,"version":"1"} {})", kNot + "trailing characters at line 1 column 28"},
        Case{"version climbs out", R"({"schema":1,"version":"../x"})",
             kNot + "invalid value: string \"../x\", expected a version usable in a file name at line 1 column 28"},
        Case{"schema 2 without builds", R"({"schema":2,"version":"1"})", "invalid type: null, expected a map"},
        Case{"builds a list", R"({"schema":2,"version":"1","builds":[]})", "invalid type: sequence, expected a map"},
        Case{"platform a string", R"({"schema":2,"version":"1","builds":{"linux":"x"}})",
             "invalid type: string \"x\", expected a map"},
        Case{"unknown kind on another platform",
             R"({"schema":2,"version":"1","builds":{"macos":{"debug":{"file":"a","size":1,"sha256":""}}}})",
             "unknown variant `debug`, expected `game` or `materials`"},
        Case{"kind in capitals", R"({"schema":2,"version":"1","builds":{"linux":{"Game":["a",1,""]}}})",
             "unknown variant `Game`, expected `game` or `materials`"},
        Case{"build a string", R"({"schema":2,"version":"1","builds":{"linux":{"game":"a"}}})",
             "invalid type: string \"a\", expected struct Build"},
        Case{"build without sha256", R"({"schema":2,"version":"1","builds":{"linux":{"game":{"file":"a","size":1}}}})",
             "missing field `sha256`"},
        Case{"build array short", R"({"schema":2,"version":"1","builds":{"linux":{"game":["a",1]}}})",
             "invalid length 2, expected struct Build with 3 elements"},
        Case{"build array long", R"({"schema":2,"version":"1","builds":{"linux":{"game":["a",1,"",4]}}})",
             "invalid length 4, expected fewer elements in array"},
        Case{"size negative", R"({"schema":2,"version":"1","builds":{"linux":{"game":["a",-1,""]}}})",
             "invalid value: integer `-1`, expected u64"},
        Case{"size a float", R"({"schema":2,"version":"1","builds":{"linux":{"game":["a",1.5,""]}}})",
             "invalid type: floating point `1.5`, expected u64"},
        Case{"file climbs out", R"({"schema":2,"version":"1","builds":{"linux":{"game":["../../a",1,""]}}})",
             "invalid value: string \"../../a\", expected a plain file name"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // gtest test names may hold only letters, digits and underscores, so every other character
      // of the case name becomes '_'.
      std::string n;
      for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// Schemas 1 and 3 leave builds empty even when it is present and malformed, and unknown top-level
// keys are skipped.
TEST(ReleaseManifest, SchemaOneIgnoresBuilds) {
  auto m = read_release_manifest(
      R"({"schema":1,"version":"0.1.1","date":"2025-01-02","notes":"n","builds":{"linux":{"game":["a",1,"x"]}}})", kUrl);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, "0.1.1");
  EXPECT_EQ(m->date, "2025-01-02");
  EXPECT_EQ(m->notes, "n");
  EXPECT_TRUE(m->builds.empty());
  auto three = read_release_manifest(R"({"schema":3,"version":"2","builds":"whatever","extra":[1,{"a":2}]})", kUrl);
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_TRUE(three->builds.empty());
  EXPECT_FALSE(three->date);
}

TEST(ReleaseManifest, SchemaTwoReadsEveryPlatformInBothForms) {
  // Keys may come in any order, an extra url inside a build is skipped, and a null date reads as
  // absent.
  auto m = read_release_manifest(R"({
    "version": "0.2.0", "schema": 2, "date": null,
    "builds": {
      "linux": {"game": ["engine-linux.tar.gz", 123, "ab"],
                "materials": {"url": "ignored", "file": "mat.tar.gz", "size": 9, "sha256": "cd"}},
      "windows": {"game": {"file": "old.zip", "size": 1, "sha256": "x"},
                  "game": {"file": "engine-win.zip", "size": 2, "sha256": "ef"}}
    }
  })",
                                 kUrl);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_FALSE(m->date);
  // platform_build is given no platform name; these expectations rely on it choosing the linux
  // entry.
  const Build* game = platform_build(m->builds, PackageKind::Game);
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(*game, (Build{"engine-linux.tar.gz", 123, "ab"}));
  const Build* mat = platform_build(m->builds, PackageKind::Materials);
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(*mat, (Build{"mat.tar.gz", 9, "cd"}));
  // A repeated key inside builds keeps its last value.
  EXPECT_EQ(m->builds.at("windows").at(PackageKind::Game).file, "engine-win.zip");
}

TEST(ReleaseManifest, ArrayFormAndEmptyBuilds) {
  // In array form the date is the third element and the null fourth leaves notes absent; an empty
  // builds object gives platform_build nothing to find.
  auto m = read_release_manifest(R"([2, "1.0.0", "2025", null, {}])", kUrl);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, "1.0.0");
  EXPECT_EQ(m->date, "2025");
  EXPECT_FALSE(m->notes);
  EXPECT_TRUE(m->builds.empty());
  EXPECT_EQ(platform_build(m->builds, PackageKind::Game), nullptr);
}

TEST(ReleaseManifest, PlatformKeysAreExact) {
  // Platform keys are matched case-sensitively, so Linux does not count as linux.
  auto m = read_release_manifest(R"({"schema":2,"version":"1","builds":{"Linux":{"game":["a",1,"x"]}}})", kUrl);
  ASSERT_TRUE(m);
  EXPECT_EQ(platform_build(m->builds, PackageKind::Game), nullptr);
}

TEST(SafeNamePart, RefusesWhatCouldLeaveAFolder) {
  // Dots are allowed at either end of a part and non-ASCII bytes pass. The empty part, . and ..,
  // either slash, NUL, tab and DEL are refused.
  for (std::string ok : {"a", "1.0.0", "engine-linux.tar.gz", "caf\xC3\xA9", "..a", "a.."}) {
    EXPECT_TRUE(is_safe_name_part(ok)) << ok;
  }
  for (std::string bad : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\tb", "a\x7f"}) {
    EXPECT_FALSE(is_safe_name_part(bad)) << bad;
  }
}

}  // namespace
}  // namespace mv
