#include "formats/ron_lexer.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "support/text.h"

namespace mv::ron {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ASCII is answered here and only other characters go to the property
// tables: a large settings file is almost all ASCII.
bool is_ident_start(UChar32 c) {
  if (c < 0x80) return c == '_' || is_ascii_letter(c);
  return u_hasBinaryProperty(c, UCHAR_XID_START);
}
// ASCII letters, digits and `_`: a table, as names are most of a settings file.
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 128; c++) table[c] = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return table;
}();
bool is_ascii_name_byte(unsigned char b) { return kNameBytes[b]; }
bool is_ident_continue(UChar32 c) {
  if (c < 0x80) return c == '_' || is_ascii_letter(c) || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
}
// The ASCII White_Space characters: tab, line feed, vertical tab, form feed,
// carriage return and space.
bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Strips an integer or float type suffix (`u8`, `i64`, `f32`...) from a
// number token, when there is one.
std::string_view strip_suffix(std::string_view t, bool allow_float) {
  // Every suffix holds a `u`, an `i` or an `f`; most numbers hold none.
  if (t.find_first_of("uif") == std::string_view::npos) return t;
  static constexpr std::array<std::string_view, 14> kSuffixes = {
      "u8", "u16", "u32", "u64", "u128", "usize", "i8", "i16", "i32", "i64", "i128", "isize", "f32", "f64"};
  for (auto suffix : kSuffixes) {
    if (!allow_float && suffix[0] == 'f') continue;
    if (t.size() > suffix.size() && t.ends_with(suffix)) return t.substr(0, t.size() - suffix.size());
  }
  return t;
}

bool all_digits(std::string_view t, int base, bool need_one) {
  bool any = false;
  for (char c : t) {
    if (c == '_') continue;
    int d = hex_digit_value(c);
    if (d < 0 || d >= base) return false;
    any = true;
  }
  return any || !need_one;
}

// Whether a number token (without its sign) is one the notation accepts.
bool valid_number(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    int base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    // An integer suffix only: in hexadecimal `f32` is three digits.
    std::string_view digits = strip_suffix(t.substr(2), false);
    return all_digits(digits, base, true);
  }
  t = strip_suffix(t, true);
  size_t e = t.find_first_of("eE");
  std::string_view mantissa = t.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = t.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
    if (!all_digits(exponent, 10, true)) return false;
  }
  size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  if (!whole.empty() && whole[0] == '_') return false;
  if (!all_digits(whole, 10, false) || !all_digits(fraction, 10, false)) return false;
  return all_digits(whole, 10, true) || all_digits(fraction, 10, true);
}

}  // namespace

int32_t Lexer::peek_char(size_t* length) const {
  if (at_end()) {
    *length = 0;
    return -1;
  }
  size_t i = i_;
  UChar32 c = next_code_point(s_, i);
  *length = i - i_;
  return c;
}

void Lexer::advance(size_t n) {
  size_t end = std::min(s_.size(), i_ + n);
  // Long runs (comments, strings) go eight bytes a step while they are
  // ASCII without a line feed: one column each.
  if (end - i_ >= 16) {
    while (end - i_ >= 8) {
      uint64_t word;
      std::memcpy(&word, s_.data() + i_, 8);
      uint64_t lf = word ^ 0x0a0a0a0a0a0a0a0aull;
      bool has_lf = ((lf - 0x0101010101010101ull) & ~lf & 0x8080808080808080ull) != 0;
      if ((word & 0x8080808080808080ull) != 0 || has_lf) break;
      i_ += 8;
      pos_.column += 8;
    }
  }
  for (; i_ < end; i_++) {
    unsigned char b = static_cast<unsigned char>(s_[i_]);
    if (b == '\n') {
      pos_.line++;
      pos_.column = 1;
    } else if ((b & 0xC0) != 0x80) {
      pos_.column++;
    }
  }
}

Status Lexer::skip_space_from_here() {
  while (!at_end()) {
    auto b = static_cast<unsigned char>(s_[i_]);
    // Plain ASCII white space, the bulk of a settings file's layout.
    if (b == '\n') {
      i_++;
      pos_.line++;
      pos_.column = 1;
      continue;
    }
    if (is_ascii_space(b)) {
      i_++;
      pos_.column++;
      continue;
    }
    if (b == '/' && byte(1) == '/') {
      size_t lf = s_.find('\n', i_);
      advance((lf == std::string_view::npos ? s_.size() : lf) - i_);
      continue;
    }
    if (b == '/' && byte(1) == '*') {
      Pos start = pos_;
      advance(2);
      int depth = 1;
      while (depth > 0) {
        if (at_end()) return fail(error_at(start, "unterminated block comment"));
        if (starts_with("/*")) {
          depth++;
          advance(2);
        } else if (starts_with("*/")) {
          depth--;
          advance(2);
        } else {
          advance(1);
        }
      }
      continue;
    }
    if (b < 0x80) break;
    size_t length;
    UChar32 c = peek_char(&length);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    advance(length);
  }
  return {};
}

// `r#` starts a raw identifier when a name character follows it; otherwise
// (`r#"`, `r##"`) a raw string.
bool Lexer::at_ident_start() const {
  if (at_end()) return false;
  auto b = static_cast<unsigned char>(s_[i_]);
  if (b < 0x80 && b != 'r') return is_ident_start(b);
  if (byte() == 'r' && byte(1) == '#') {
    Lexer probe = *this;
    probe.advance(2);
    size_t length;
    UChar32 c = probe.peek_char(&length);
    return c >= 0 && (is_ident_continue(c) || c == '.' || c == '+' || c == '-');
  }
  size_t length;
  UChar32 c = peek_char(&length);
  return c >= 0 && is_ident_start(c);
}

bool Lexer::at_raw_string() const {
  return byte() == 'r' && (byte(1) == '"' || (byte(1) == '#' && !at_ident_start()));
}

// An identifier, or a raw identifier `r#name` (which may also hold . + -).
Result<std::string> Lexer::identifier() {
  auto name = identifier_view();
  if (!name) return fail(name.error());
  return std::string(*name);
}

// The identifier as a view of the text (a raw one without its `r#`): its
// characters stand together, so nothing needs to be copied to find it.
Result<std::string_view> Lexer::identifier_view() {
  bool raw = byte() == 'r' && byte(1) == '#';
  if (raw) advance(2);
  size_t start = i_;
  // The usual name is ASCII letters, digits and `_` after its first character.
  if (!raw && !at_end() && static_cast<unsigned char>(s_[i_]) < 0x80 && is_ident_start(s_[i_])) {
    i_++;
    pos_.column++;
    while (i_ < s_.size() && is_ascii_name_byte(static_cast<unsigned char>(s_[i_]))) {
      i_++;
      pos_.column++;
    }
  }
  while (!at_end()) {
    auto b = static_cast<unsigned char>(s_[i_]);
    size_t length = 1;
    UChar32 c = b < 0x80 ? static_cast<UChar32>(b) : peek_char(&length);
    bool ok = c >= 0 && (i_ == start && !raw ? is_ident_start(c)
                                             : is_ident_continue(c) || (raw && (c == '.' || c == '+' || c == '-')));
    if (!ok) break;
    // No line end is a name character: one column per character.
    i_ += length;
    pos_.column++;
  }
  if (i_ == start) return fail(error_at(pos_, "expected an identifier"));
  return s_.substr(start, i_ - start);
}

// After a backslash: one escape, appended to `out`. A byte string's `\x`
// may name any byte; a text's only an ASCII character.
Status Lexer::escape(std::string& out, bool bytes) {
  Pos at = pos_;
  advance(1);  // the backslash
  if (at_end()) return fail(error_at(at, "unterminated escape"));
  char c = byte();
  advance(1);
  switch (c) {
    case '"': out += '"'; return {};
    case '\'': out += '\''; return {};
    case '\\': out += '\\'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case '0': out += '\0'; return {};
    case 'x': {
      int hi = hex_digit_value(byte()), lo = hex_digit_value(byte(1));
      if (hi < 0 || lo < 0 || (hi > 7 && !bytes)) {
        return fail(error_at(at, "invalid `\\x` escape (two hex digits of an ASCII character)"));
      }
      advance(2);
      out += static_cast<char>(hi * 16 + lo);
      return {};
    }
    case 'u': {
      if (byte() != '{') return fail(error_at(at, "invalid `\\u` escape (expected `\\u{...}`)"));
      advance(1);
      uint32_t code = 0;
      int count = 0;
      while (!at_end() && hex_digit_value(byte()) >= 0) {
        if (++count > 6) return fail(error_at(at, "invalid `\\u` escape (more than six hex digits)"));
        code = code * 16 + static_cast<uint32_t>(hex_digit_value(byte()));
        advance(1);
      }
      if (count == 0 || at_end() || byte() != '}') return fail(error_at(at, "invalid `\\u` escape"));
      advance(1);
      if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return fail(error_at(at, "invalid `\\u` escape (not a Unicode scalar value)"));
      }
      append_utf8(out, static_cast<UChar32>(code));
      return {};
    }
    default:
      return fail(error_at(at, "unknown escape"));
  }
}

Status Lexer::quoted(Token& t, Token::Kind kind) {
  advance(1);  // the opening quote
  t.kind = kind;
  while (true) {
    if (at_end()) return fail(error_at(t.pos, "unterminated string"));
    char c = byte();
    if (c == '"') {
      advance(1);
      return {};
    }
    if (c == '\\') {
      if (auto st = escape(t.text, kind == Token::Kind::Bytes); !st) return st;
      continue;
    }
    // The run up to the next quote or backslash is taken as it stands.
    size_t stop = i_ + 1;
    while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\') stop++;
    t.text.append(s_.substr(i_, stop - i_));
    advance(stop - i_);
  }
}

Status Lexer::raw_string(Token& t, Token::Kind kind) {
  advance(1);  // r
  size_t hashes = 0;
  while (!at_end() && byte() == '#') {
    hashes++;
    advance(1);
  }
  if (at_end() || byte() != '"') return fail(error_at(t.pos, "expected `\"` to open a raw string"));
  advance(1);
  std::string close = "\"" + std::string(hashes, '#');
  size_t end = s_.find(close, i_);
  if (end == std::string_view::npos) return fail(error_at(t.pos, "unterminated raw string"));
  t.kind = kind;
  t.text = std::string(s_.substr(i_, end - i_));
  advance(end - i_ + close.size());
  return {};
}

Status Lexer::character(Token& t) {
  advance(1);
  t.kind = Token::Kind::Char;
  if (at_end()) return fail(error_at(t.pos, "expected a character"));
  if (byte() == '\\') {
    if (auto st = escape(t.text, false); !st) return st;
  } else {
    size_t length;
    UChar32 c = peek_char(&length);
    if (c < 0 || c == '\'') return fail(error_at(t.pos, "expected a character"));
    t.text = std::string(s_.substr(i_, length));
    advance(length);
  }
  if (at_end() || byte() != '\'') return fail(error_at(t.pos, "expected `'` to close the character"));
  advance(1);
  return {};
}

Status Lexer::number(Token& t) {
  t.kind = Token::Kind::Number;
  std::string& token = t.text;
  if (byte() == '+' || byte() == '-') {
    token += byte();
    advance(1);
  }
  if (at_ident_start()) {
    auto word = identifier();
    if (!word) return fail(word.error());
    if (*word != "inf" && *word != "NaN") return fail(error_at(t.pos, "expected a number"));
    token += *word;
    return {};
  }
  size_t digits_from = token.size();
  bool hex = byte() == '0' && (byte(1) == 'x' || byte(1) == 'X');
  while (!at_end()) {
    char b = byte();
    bool sign_after_exponent = !hex && (b == '+' || b == '-') && token.size() > digits_from &&
                               (token.back() == 'e' || token.back() == 'E');
    if (!(std::isalnum(static_cast<unsigned char>(b)) || b == '_' || b == '.' || sign_after_exponent)) break;
    token += b;
    advance(1);
  }
  if (!valid_number(std::string_view(token).substr(digits_from))) {
    return fail(error_at(t.pos, fmt::format("`{}` is not a number", token)));
  }
  return {};
}

// What the token at the cursor is, by its first bytes, in the order that
// decides between them (`b"` is a byte string, not the name `b`).
Lexer::Start Lexer::start() const {
  char c = byte();
  // Most tokens are plain names and brackets; only `b` and `r` may begin a
  // string instead of a name.
  if (auto b = static_cast<unsigned char>(c); b < 0x80 && b != 'b' && b != 'r') {
    if (is_ident_start(b)) return Start::Ident;
    if (b == '(' || b == ')' || b == '[' || b == ']' || b == '{' || b == '}' || b == ',' || b == ':') {
      return Start::Punct;
    }
  }
  if (c == '"') return Start::String;
  if (c == 'b' && byte(1) == '"') return Start::Bytes;
  if (c == 'b' && byte(1) == 'r' && (byte(2) == '"' || byte(2) == '#')) return Start::RawBytes;
  if (at_raw_string()) return Start::RawString;
  if (c == '\'') return Start::Char;
  if (c == '+' || c == '-' || c == '.' || is_ascii_digit(c)) return Start::Number;
  if (at_ident_start()) return Start::Ident;
  return Start::Punct;
}

bool Lexer::at_key() const {
  Lexer probe = *this;
  if (!probe.skip_space() || probe.at_end() || probe.start() != Start::Ident) return false;
  if (!probe.identifier_view()) return false;
  return probe.skip_space() && !probe.at_end() && probe.byte() == ':';
}

Result<Token> Lexer::next() {
  Token t;
  if (auto st = next(t); !st) return fail(st.error());
  return t;
}

Status Lexer::next(Token& t) {
  if (auto st = skip_space(); !st) return st;
  t.kind = Token::Kind::End;
  t.text.clear();
  t.begin = i_;
  t.pos = pos_;
  if (at_end()) {
    t.end = i_;
    return {};
  }
  Status st;
  switch (start()) {
    case Start::String:
      st = quoted(t, Token::Kind::String);
      break;
    case Start::Bytes:
      advance(1);
      st = quoted(t, Token::Kind::Bytes);
      break;
    case Start::RawBytes:
      advance(1);
      st = raw_string(t, Token::Kind::Bytes);
      break;
    case Start::RawString:
      st = raw_string(t, Token::Kind::String);
      break;
    case Start::Char:
      st = character(t);
      break;
    case Start::Number:
      st = number(t);
      break;
    case Start::Ident: {
      auto name = identifier_view();
      if (!name) return fail(name.error());
      t.kind = Token::Kind::Ident;
      t.text = *name;
      break;
    }
    case Start::Punct: {
      size_t length = 1;
      if (static_cast<unsigned char>(s_[i_]) >= 0x80) peek_char(&length);
      if (length == 0) length = 1;
      t.kind = Token::Kind::Punct;
      t.text = s_.substr(i_, length);
      advance(length);
      break;
    }
  }
  if (!st) return st;
  t.end = i_;
  return {};
}

Error error_at(const Pos& pos, std::string_view message) {
  return Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

}  // namespace mv::ron
