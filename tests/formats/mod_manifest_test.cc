/*
 * Tests mod manifests: check_mod_id's rule for ids, invalid_mod_id's quoting of a refused id,
 * parse_manifest on RON text, and read_manifest on the mod.ron file inside a mod folder. The parse
 * tests cover defaults, every field, accepted variants and refusals matched by message substring.
 * The file tests check the prefix each kind of failure gets: read errors say "cannot read", parse
 * errors say "is not a mod manifest", and a bad id gives only the id message.
 */
#include "formats/mod_manifest.h"

#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The three required fields; manifest() wraps them with extra fields in an unnamed struct, so each
// case varies only what it appends.
constexpr std::string_view kRequired = "id: \"a\", name: \"A\", version: \"1.0.0\"";

std::string manifest(std::string_view extra) { return fmt::format("({}, {})", kRequired, extra); }

// Accepted ids use lowercase ASCII letters, digits, '-' and '_', start with a letter or digit, and
// may end with '-'. The empty id, capitals, dots, spaces, slashes, non-ASCII and an embedded NUL
// are refused, and the 5000-character id shows that length is not limited.
TEST(ModId, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"hd-textures", true}, {"generated-materials", true}, {"a", true}, {"7", true}, {"a_b", true},
      {"a-", true},          {"0-x_y", true},               {"", false}, {"-a", false}, {"_a", false},
      {"A", false},          {"aB", false},                 {"a.b", false}, {"a b", false}, {"é", false},
      {"a/b", false},        {"..", false},                 {".", false}, {std::string("a\0b", 3), false},
      {std::string(5000, 'x'), true},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(check_mod_id(id), valid) << id;
}

TEST(ModId, RefusalQuotesTheIdWithEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bad Id", R"(invalid mod id "Bad Id")"},
      {"..", R"(invalid mod id "..")"},
      {"a\"b\\c", R"(invalid mod id "a\"b\\c")"},
      {"it's", R"(invalid mod id "it's")"},
      {std::string("t\tn\nz\0x\x01", 8), R"(invalid mod id "t\tn\nz\0x\u{1}")"},
      {"\xc3\x89t\xc3\xa9", "invalid mod id \"\xc3\x89t\xc3\xa9\""},  // printable letters stay
      {"\xe2\x80\x8f", R"(invalid mod id "\u{200f}")"},                 // a format character
      {"", R"(invalid mod id "")"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(invalid_mod_id(id).text(), text);
}

// With only the required keys, api_version is empty, description is absent, and authors and
// dependencies are empty.
TEST(ManifestText, OnlyTheRequiredKeysGiveTheDefaults) {
  auto m = parse_manifest(fmt::format("({})", kRequired));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, (Manifest{"a", "A", "1.0.0", "", std::nullopt, {}, {}}));
}

TEST(ManifestText, EveryField) {
  auto m = parse_manifest(R"(// a comment
Manifest(
    id: "b",
    name: "Bee",
    version: "2.0.0-rc.1",
    api_version: "0.3.0",
    description: Some("does things"),
    authors: ["Ann", "Bo"],
    dependencies: [Dependency(id: "a", version: ">=1"), (id: "c")],
) /* trailing comment */
)");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(*m, (Manifest{"b", "Bee", "2.0.0-rc.1", "0.3.0", "does things", {"Ann", "Bo"}, {{"a"}, {"c"}}}));
}

// Unknown keys may hold any RON value and may repeat, and implicit_some lets a bare string fill
// description. The 127 brackets inside the outer parentheses make exactly 128 nesting levels,
// which is still allowed.
TEST(ManifestText, AcceptedVariants) {
  const std::string cases[] = {
      manifest("description: None"),
      manifest("extra: {\"k\": [(1, 2.5e3, 'c', r#\"raw\"#, b\"by\")], \"n\": Some(Nested(x: None))}"),
      manifest("extra: 1, extra: 2"),  // an unknown key may repeat
      "#![enable(implicit_some)]\n" + manifest("description: \"bare\""),
      std::string("(") + std::string(kRequired) + ",)",  // trailing comma
      manifest("dependencies: []"),
      manifest("x: " + std::string(127, '[') + std::string(127, ']')),  // 128 levels with the manifest
  };
  for (const auto& text : cases) {
    auto m = parse_manifest(text);
    EXPECT_TRUE(m) << text << " -> " << m.error().text();
  }
  auto implicit = parse_manifest("#![enable(implicit_some)]\n" + manifest("description: \"bare\""));
  ASSERT_TRUE(implicit);
  EXPECT_EQ(implicit->description, "bare");
}

// Messages are matched as substrings. A known key may not repeat, the struct name must be
// Manifest, and a dependency's name must be Dependency or left out. A bare description string
// needs implicit_some, and 128 brackets plus the parentheses reach 129 levels, which is refused.
TEST(ManifestText, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {manifest("name: \"again\""), "duplicate field `name` at line 1 column 40"},
      {"Other(" + std::string(kRequired) + ")", "found one named `Other`"},
      {manifest("dependencies: [\"a\"]"), "expected the struct `Dependency`, found a string"},
      {manifest("dependencies: [Dep(id: \"a\")]"), "found one named `Dep`"},
      {manifest("dependencies: [(version: \"1\")]"), "missing field `id`"},
      {manifest("description: \"bare\""), "expected `None` or `Some(\"...\")`"},
      {manifest("authors: \"Ann\""), "expected a list"},
      {manifest("x: " + std::string(128, '[') + std::string(128, ']')), "nesting is deeper than 128 levels"},
      {fmt::format("({}) x", kRequired), "at line 1 column"},
      {"(name: \"A\", version: \"1\")", "missing field `id`"},
      {"(id: \"a\", version: \"1\")", "missing field `name`"},
      {"(id: \"a\", name: \"A\")", "missing field `version`"},
      {"(id: 1, name: \"A\", version: \"1\")", "expected a string"},
      {"[]", "expected the struct `Manifest`"},
      {"", "at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    auto m = parse_manifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_NE(m.error().text().find(message), std::string::npos) << text << " -> " << m.error().text();
  }
}

// Each test gets its own temporary directory; the manifest is always mod.ron inside the mod
// subfolder, and file() is the path that the error messages quote.
class ManifestFile : public ::testing::Test {
 protected:
  fs::path folder() { return dir_ / "mod"; }
  std::string file() { return (folder() / "mod.ron").string(); }
  void write(std::string_view text) { write_text(folder() / "mod.ron", text); }
  TempDir dir_;
};

TEST_F(ManifestFile, Reads) {
  write("(id: \"x-1\", name: \"X\", version: \"1\")");
  auto m = read_manifest(folder());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->id, "x-1");
}

TEST_F(ManifestFile, Failures) {
  auto missing = read_manifest(folder());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "cannot read " + file() + ": No such file or directory");

  // A folder at the manifest's path gives the operating system's error; it is removed afterwards
  // so that the next write can create the file there.
  fs::create_directories(folder() / "mod.ron");
  auto folder_named_so = read_manifest(folder());
  ASSERT_FALSE(folder_named_so);
  EXPECT_EQ(folder_named_so.error().text(), "cannot read " + file() + ": Is a directory");
  fs::remove(folder() / "mod.ron");

  // Invalid UTF-8 counts as a read failure rather than a parse failure, so it gets the "cannot
  // read" prefix.
  write("(id: \"a\", name: \"\xff\", version: \"1\")");
  auto bytes = read_manifest(folder());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(), "cannot read " + file() + ": stream did not contain valid UTF-8");

  write("(id: \"a\", name: \"A\")");
  auto partial = read_manifest(folder());
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().text(), file() + " is not a mod manifest: missing field `version` at line 1 column 1");

  // This text parses, so the id check runs after parsing and its message carries no path.
  write("(id: \"../up\", name: \"A\", version: \"1\")");
  auto bad = read_manifest(folder());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(invalid mod id "../up")");
}

// A manifest over 1 MiB is refused unread, however it would parse.
TEST_F(ManifestFile, OneOverAMebibyteIsRefused) {
  std::string head = "(id: \"big\", name: \"Big\", version: \"1\")";
  // The head plus padding spaces makes exactly 1 << 20 = 1,048,576 bytes, which is read; one more
  // space makes 1,048,577 bytes, which is refused.
  write(head + std::string((1 << 20) - head.size(), ' '));
  auto at_limit = read_manifest(folder());
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->id, "big");

  write(head + std::string((1 << 20) - head.size() + 1, ' '));
  auto over = read_manifest(folder());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "cannot read " + file() + ": it is larger than 1 MiB");
}

}  // namespace
}  // namespace mv
