// The engine's object notation cut into tokens: names, numbers, strings,
// characters and punctuation, with white space and comments between them.
//
// The reader (formats/ron.h) parses with these tokens, and the text edits of
// the engine's settings file scan with them, so both agree on what is a
// string, a character, a comment, a key or a bracket. What a token may be is
// described with the notation in formats/ron.h; an error here reads
// "{what} at line L column C".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace mv::ron {

// A place in the text; line and column count from 1, the column in characters.
struct Pos {
  uint32_t line = 1;
  uint32_t column = 1;
};

// "{message} at line L column C".
Error error_at(const Pos& pos, std::string_view message);

struct Token {
  enum class Kind { End, Ident, Number, String, Bytes, Char, Punct };
  Kind kind = Kind::End;
  size_t begin = 0;  // byte offsets of the token in the text
  size_t end = 0;
  Pos pos;           // where it begins
  // Ident: the name (a raw identifier without its `r#`); Number: the token;
  // String, Bytes, Char: the decoded content; Punct: the character.
  std::string text;

  bool is(char punct) const { return kind == Kind::Punct && text.size() == 1 && text[0] == punct; }
};

// A cursor over the text. Copying a lexer copies its place: a copy may look
// ahead and be dropped.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // Skips white space and comments, then reads one token; at the end of the
  // text, a token of kind End. An unterminated comment, string or character,
  // a bad escape or a malformed number is an error.
  Result<Token> next();
  // The same into `t`, whose text's storage is reused.
  Status next(Token& t);
  // Skips white space and comments (`//` to the line end, nested `/* */`).
  // Called before every token: a byte that starts neither returns at once.
  Status skip_space() {
    if (i_ < s_.size()) {
      auto b = static_cast<unsigned char>(s_[i_]);
      if (b > ' ' && b < 0x80 && b != '/') return {};
    }
    return skip_space_from_here();
  }
  bool at_end() const { return i_ >= s_.size(); }
  size_t offset() const { return i_; }
  Pos pos() const { return pos_; }
  // The byte at the cursor (or `ahead` bytes on), NUL past the end.
  char byte(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool starts_with(std::string_view p) const { return s_.substr(i_).starts_with(p); }
  // Moves the cursor `n` bytes on, keeping the line and column.
  void advance(size_t n);
  // Whether a struct field's key follows (white space and comments, a name,
  // then `:`), read as `next` would read it; the cursor does not move.
  bool at_key() const;

 private:
  enum class Start { String, Bytes, RawBytes, RawString, Char, Number, Ident, Punct };
  Start start() const;
  Status skip_space_from_here();
  int32_t peek_char(size_t* length) const;
  bool at_ident_start() const;
  bool at_raw_string() const;
  Result<std::string> identifier();
  Result<std::string_view> identifier_view();
  Status escape(std::string& out, bool bytes);
  Status quoted(Token& t, Token::Kind kind);
  Status raw_string(Token& t, Token::Kind kind);
  Status character(Token& t);
  Status number(Token& t);

  std::string_view s_;
  size_t i_ = 0;
  Pos pos_;
};

}  // namespace mv::ron
