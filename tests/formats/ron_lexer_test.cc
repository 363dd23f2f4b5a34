/*
 * Exercises the RON lexer alone, pulling tokens with next() until an End token or a failed result.
 * The tests check each token's kind and decoded text, its line and column (counted in characters)
 * against its byte offsets, the exact wording and place of each lexical error, and that at_key()
 * looks ahead without moving the read offset.
 */
#include "formats/ron_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mv::ron {
namespace {

TEST(RonLexer, TokensCarryTheirPlaceAndDecodedText) {
  // The raw identifier `r#key` comes out as `key`, the nested block comment is skipped whole, and
  // the raw string keeps its backslash, so its text is `a\b`.
  Lexer lexer("Name( r#key: 'x', /* c /* n */ */ s: r\"a\\b\")");
  std::vector<std::pair<Token::Kind, std::string>> seen;
  while (true) {
    auto t = lexer.next();
    ASSERT_TRUE(t) << t.error().text();
    if (t->kind == Token::Kind::End) break;
    seen.emplace_back(t->kind, t->text);
  }
  using K = Token::Kind;
  const std::vector<std::pair<Token::Kind, std::string>> expected = {
      {K::Ident, "Name"}, {K::Punct, "("}, {K::Ident, "key"}, {K::Punct, ":"}, {K::Char, "x"}, {K::Punct, ","},
      {K::Ident, "s"},    {K::Punct, ":"}, {K::String, "a\\b"}, {K::Punct, ")"}};
  EXPECT_EQ(seen, expected);
}

// Places count lines from line feeds, in strings and comments too, and
// columns in characters; offsets count bytes.
TEST(RonLexer, PlacesCountCharactersAndOffsetsCountBytes) {
  Lexer lexer("\xc3\xa9 \"a\nb\" /* x\n */ '\xc3\xbc'\n  r#k");
  struct Seen {
    Token::Kind kind;
    std::string text;
    uint32_t line, column;
    size_t begin, end;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  while (true) {
    auto t = lexer.next();
    ASSERT_TRUE(t) << t.error().text();
    // End is pushed before the loop stops, so its place is checked too.
    seen.push_back({t->kind, t->text, t->pos.line, t->pos.column, t->begin, t->end});
    if (t->kind == Token::Kind::End) break;
  }
  using K = Token::Kind;
  const std::vector<Seen> expected = {
      {K::Ident, "\xc3\xa9", 1, 1, 0, 2}, {K::String, "a\nb", 1, 3, 3, 8}, {K::Char, "\xc3\xbc", 3, 5, 18, 22},
      {K::Ident, "k", 4, 3, 25, 28},      {K::End, "", 4, 6, 28, 28},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i], expected[i]) << "token " << i << " `" << seen[i].text << "` at " << seen[i].line << ":"
                                    << seen[i].column << " bytes " << seen[i].begin << "-" << seen[i].end;
  }
}

// The lexical errors, whole: each names the place where its token (or its
// escape, or its comment) begins.
TEST(RonLexer, ErrorsNameWhatAndWhere) {
  // For `"a\q"` the place is column 3, where the backslash stands, not column 1 where the string
  // opens.
  const std::pair<const char*, const char*> cases[] = {
      {"x /* open", "unterminated block comment at line 1 column 3"},
      {"\"abc", "unterminated string at line 1 column 1"},
      {"\"a\\q\"", "unknown escape at line 1 column 3"},
      {"\n \"\\xff\"", "invalid `\\x` escape (two hex digits of an ASCII character) at line 2 column 3"},
      {"\"\\u{110000}\"", "invalid `\\u` escape (not a Unicode scalar value) at line 1 column 2"},
      {"\"\\u{1234567}\"", "invalid `\\u` escape (more than six hex digits) at line 1 column 2"},
      {"\"\\u12\"", "invalid `\\u` escape (expected `\\u{...}`) at line 1 column 2"},
      {"r#\"a\"", "unterminated raw string at line 1 column 1"},
      {"'ab'", "expected `'` to close the character at line 1 column 1"},
      {"''", "expected a character at line 1 column 1"},
      {"1.2.3", "`1.2.3` is not a number at line 1 column 1"},
      {"-x", "expected a number at line 1 column 1"},
  };
  for (const auto& [text, message] : cases) {
    Lexer lexer(text);
    Status st;
    // Status starts as success; the loop stops at the first error or at End, so a text that lexes
    // cleanly leaves st true and fails the assertion below.
    while (st) {
      auto t = lexer.next();
      if (!t) {
        st = fail(t.error());
      } else if (t->kind == Token::Kind::End) {
        break;
      }
    }
    ASSERT_FALSE(st) << text;
    EXPECT_EQ(st.error().text(), message) << text;
  }
}

TEST(RonLexer, AtKeyLooksAheadWithoutMoving) {
  // A key is an identifier, raw ones included, followed by `:` after any space or comment; a
  // quoted name, a number, a lone identifier or one followed by `(` is not a key.
  const std::pair<const char*, bool> cases[] = {
      {" /* c */ name :", true}, {"r#raw.key: 1", true}, {"name", false}, {"name (", false},
      {"\"name\": 1", false},     {"1: 2", false},           {"", false},
  };
  for (const auto& [text, key] : cases) {
    Lexer lexer(text);
    EXPECT_EQ(lexer.at_key(), key) << text;
    // The offset stays 0 even where space and a comment come before the key, so at_key() consumes
    // nothing, not even white space.
    EXPECT_EQ(lexer.offset(), 0u) << text;
  }
}

}  // namespace
}  // namespace mv::ron
