#include "formats/ron.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "support/sha256.h"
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

void append_utf8(std::string& out, UChar32 c) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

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

constexpr size_t kMinValueBudget = 65536;
constexpr size_t kBytesPerValue = 16;

// The parser takes its values and keys as the lexer's tokens, and looks at
// single bytes for the punctuation between them.
class Parser {
 public:
  Parser(std::string_view text, Budget budget, const OutlineRules* outline = nullptr)
      : lexer_(text),
        budget_(budget == Budget::Own ? text.size() + 1 : std::max(kMinValueBudget, text.size() / kBytesPerValue)),
        item_scratch_(kMaxDepth + 1),
        field_scratch_(kMaxDepth + 1),
        outline_(outline) {
    if (outline_) skim_slots_.resize(kMaxDepth + 2);
  }

  Result<Document> run() {
    Document doc;
    root_ = &doc.value;
    if (auto st = lexer_.skip_space(); !st) return fail(st.error());
    while (lexer_.starts_with("#!")) {
      if (auto st = attribute(doc); !st) return fail(st.error());
      if (auto st = lexer_.skip_space(); !st) return fail(st.error());
    }
    if (lexer_.at_end()) return fail(error_at(lexer_.pos(), "expected a value, found the end of the text"));
    if (auto st = value(doc.value); !st) return fail(st.error());
    if (auto st = lexer_.skip_space(); !st) return fail(st.error());
    if (!lexer_.at_end()) return fail(error_at(lexer_.pos(), "unexpected text after the value"));
    if (outline_) {
      print_hash_.update(print_);
      doc.fingerprint = print_hash_.hex_digest();
    }
    return doc;
  }

 private:
  // Skips white space and comments; true when the byte `c` follows.
  Result<bool> at(char c) {
    if (auto st = lexer_.skip_space(); !st) return fail(st.error());
    return !lexer_.at_end() && lexer_.byte() == c;
  }

  // Takes the punctuation `c`, or fails with "expected {what}".
  Status expect(char c, std::string_view what) {
    auto here = at(c);
    if (!here) return fail(here.error());
    if (!*here) return fail(error_at(lexer_.pos(), fmt::format("expected {}", what)));
    lexer_.advance(1);
    return {};
  }

  Result<std::string> identifier() {
    auto t = lexer_.next();
    if (!t) return fail(t.error());
    if (t->kind != Token::Kind::Ident) return fail(error_at(t->pos, "expected an identifier"));
    return std::move(t->text);
  }

  Status attribute(Document& doc) {
    lexer_.advance(2);  // "#!"
    if (auto st = expect('[', "`[` after `#!`"); !st) return st;
    if (auto st = lexer_.skip_space(); !st) return st;
    Pos name_at = lexer_.pos();
    auto name = identifier();
    if (!name) return fail(name.error());
    if (*name != "enable") return fail(error_at(name_at, fmt::format("unknown attribute `{}`", *name)));
    if (auto st = expect('(', "`(` after `enable`"); !st) return st;
    while (true) {
      auto close = at(')');
      if (!close) return fail(close.error());
      if (*close) break;
      Pos ext_at = lexer_.pos();
      auto ext = identifier();
      if (!ext) return fail(ext.error());
      if (*ext == "implicit_some") {
        doc.implicit_some = true;
      } else if (*ext != "unwrap_newtypes" && *ext != "unwrap_variant_newtypes" && *ext != "explicit_struct_names") {
        return fail(error_at(ext_at, fmt::format("unknown extension `{}`", *ext)));
      }
      auto comma = at(',');
      if (!comma) return fail(comma.error());
      if (*comma) {
        lexer_.advance(1);
        continue;
      }
      if (lexer_.at_end() || lexer_.byte() != ')') {
        return fail(error_at(lexer_.pos(), "expected `,` or `)` in the extension list"));
      }
    }
    lexer_.advance(1);
    return expect(']', "`]` to close the attribute");
  }

  Status enter(const Pos& at) {
    if (++depth_ > kMaxDepth) return fail(error_at(at, "nesting is deeper than 128 levels"));
    return {};
  }

  // Every value counts against the document's budget, so that a text of
  // tiny values cannot cost hundreds of times its size.
  Status count(const Pos& at) {
    if (++values_ > budget_) {
      return fail(error_at(at, fmt::format("too many values: a text of this size may hold at most {}", budget_)));
    }
    return {};
  }

  // Values are parsed in place, into the list or field that holds them, so
  // a large document is not moved level by level on its way up.
  Status value(Value& v) {
    // One token object serves the whole parse: its text is moved into the
    // value before the next token is read.
    Token* t = &token_;
    if (auto st = lexer_.next(token_); !st) return st;
    if (auto st = count(t->pos); !st) return st;
    v.pos = t->pos;
    v.begin = t->begin;
    v.end = t->end;
    if (printing_) print_token(*t);
    switch (t->kind) {
      case Token::Kind::String:
      case Token::Kind::Bytes:
      case Token::Kind::Char:
      case Token::Kind::Number:
        v.kind = t->kind == Token::Kind::String ? Value::Kind::String
                 : t->kind == Token::Kind::Bytes ? Value::Kind::Bytes
                 : t->kind == Token::Kind::Char  ? Value::Kind::Char
                                                 : Value::Kind::Number;
        // A skimmed value hands its buffer back to the token for the next one.
        if (skim_) {
          v.text.swap(t->text);
        } else {
          v.text = std::move(t->text);
        }
        return {};
      case Token::Kind::Ident:
        return named(*t, v);
      case Token::Kind::Punct:
        if (t->is('[')) return list(v);
        if (t->is('{')) return map(v);
        if (t->is('(')) return parenthesised(v);
        break;
      case Token::Kind::End:
        break;
    }
    return fail(error_at(t->pos, "expected a value"));
  }

  Status named(Token& name, Value& v) {
    if (name.text == "true" || name.text == "false") {
      v.kind = Value::Kind::Bool;
      v.text = std::move(name.text);
      return {};
    }
    auto paren = at('(');
    if (!paren) return fail(paren.error());
    if (*paren) {
      lexer_.advance(1);
      // Not the `(` token: `Foo (1)` as one value is not `Foo, (1)`.
      if (printing_) print('N');
      v.name = std::move(name.text);
      return parenthesised(v);
    }
    v.kind = Value::Kind::Ident;
    v.text = std::move(name.text);
    return {};
  }

  // Elements separated by commas up to `close`, with an optional trailing
  // comma; `element` parses one. The opening bracket is already taken; `v`
  // ends after the closing one.
  template <class Element>
  Status sequence(char close, Value& v, const Element& element) {
    while (true) {
      if (auto st = lexer_.skip_space(); !st) return st;
      if (lexer_.at_end()) {
        return fail(error_at(lexer_.pos(), fmt::format("expected `{}`, found the end of the text", close)));
      }
      if (lexer_.byte() == close) break;
      if (auto st = element(); !st) return st;
      if (auto st = lexer_.skip_space(); !st) return st;
      if (lexer_.at_end()) {
        return fail(error_at(lexer_.pos(), fmt::format("expected `{}`, found the end of the text", close)));
      }
      if (lexer_.byte() == ',') {
        lexer_.advance(1);
        continue;
      }
      if (lexer_.byte() != close) return fail(error_at(lexer_.pos(), fmt::format("expected `,` or `{}`", close)));
    }
    lexer_.advance(1);
    if (printing_) print(close);
    v.end = lexer_.offset();
    depth_--;
    return {};
  }

  // Values separated by commas up to `close`, appended to `v.items`.
  Status items_until(char close, Value& v) {
    if (skim_) {
      bool any = false;
      auto st = sequence(close, v, [&]() -> Status {
        any = true;
        return skim_value();
      });
      // A skimmed root keeps a bare first element: `()` stays told apart.
      if (st && any && &v == root_) v.items.emplace_back();
      return st;
    }
    auto& items = item_scratch_[depth_];
    auto st = sequence(close, v, [&]() -> Status { return value(items.emplace_back()); });
    return st ? settle(items, v.items) : st;
  }

  Status list(Value& v) {
    if (auto st = enter(v.pos); !st) return st;
    v.kind = Value::Kind::List;
    skim_root(v);
    return items_until(']', v);
  }

  Status map(Value& v) {
    if (auto st = enter(v.pos); !st) return st;
    v.kind = Value::Kind::Map;
    skim_root(v);
    if (skim_) {
      return sequence('}', v, [&]() -> Status {
        if (auto key = skim_value(); !key) return key;
        if (auto colon = expect(':', "`:` after a map key"); !colon) return colon;
        return skim_value();
      });
    }
    auto& items = item_scratch_[depth_];
    auto st = sequence('}', v, [&]() -> Status {
      if (auto key = value(items.emplace_back()); !key) return key;
      if (auto colon = expect(':', "`:` after a map key"); !colon) return colon;
      return value(items.emplace_back());
    });
    return st ? settle(items, v.items) : st;
  }

  // A container's elements are gathered in the scratch list of its depth,
  // then moved into one allocation of their exact number: no element is
  // moved twice as a list grows, and a large document does not leave a trail
  // of outgrown buffers.
  template <class T>
  static Status settle(std::vector<T>& scratch, std::vector<T>& out) {
    out.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
    scratch.clear();
    return {};
  }

  // True when the text goes on with `name :` (the start of a struct field).
  bool at_field() const { return lexer_.at_key(); }

  // After `(` (and the name before it, when written): a struct or a tuple.
  Status parenthesised(Value& v) {
    if (auto st = enter(v.pos); !st) return st;
    if (at_field()) {
      v.kind = Value::Kind::Struct;
      if (skim_) return skimmed_fields(v);
      if (outline_ && &v == root_) return outline_fields(v);
      auto& fields = field_scratch_[depth_];
      auto st = sequence(')', v, [&]() -> Status {
        Token* key = &token_;
        if (auto st = lexer_.next(token_); !st) return st;
        if (key->kind != Token::Kind::Ident) return fail(error_at(key->pos, "expected a field name"));
        if (auto st = count(key->pos); !st) return st;
        if (printing_) print('k', key->text);
        Field& field = fields.emplace_back();
        field.key = std::move(key->text);
        field.key_pos = key->pos;
        field.key_begin = key->begin;
        if (auto colon = expect(':', "`:` after a field name"); !colon) return colon;
        return value(field.value);
      });
      return st ? settle(fields, v.fields) : st;
    }
    v.kind = Value::Kind::Tuple;
    skim_root(v);
    return items_until(')', v);
  }

  // An outline keeps no more of a root that is not a struct than its shape.
  void skim_root(const Value& v) {
    if (outline_ && &v == root_) skim_ = true;
  }

  // A struct field's key, counted, and its `:`.
  Status field_key() {
    Token* key = &token_;
    if (auto st = lexer_.next(token_); !st) return st;
    if (key->kind != Token::Kind::Ident) return fail(error_at(key->pos, "expected a field name"));
    if (auto st = count(key->pos); !st) return st;
    if (printing_) print('k', key->text);
    return {};
  }

  // The fields of a skimmed struct: checked, printed when asked, dropped.
  Status skimmed_fields(Value& v) {
    return sequence(')', v, [&]() -> Status {
      if (auto st = field_key(); !st) return st;
      if (auto colon = expect(':', "`:` after a field name"); !colon) return colon;
      return skim_value();
    });
  }

  // The root struct of an outline: the kept fields whole, every other one
  // skimmed; each printed but the first unprinted one.
  Status outline_fields(Value& v) {
    auto& fields = field_scratch_[depth_];
    auto st = sequence(')', v, [&]() -> Status {
      Token* key = &token_;
      std::string_view unprinted = outline_->unprinted.value_or(std::string_view());
      // The key's text is looked at before the next token replaces it.
      if (auto st = field_key(); !st) return st;
      printing_ = true;
      if (outline_->unprinted && !unprinted_seen_ && key->text == unprinted) {
        unprinted_seen_ = true;
        printing_ = false;
      }
      if (printing_) print('k', key->text);
      bool keep = std::find(outline_->keep.begin(), outline_->keep.end(), key->text) != outline_->keep.end();
      Status done;
      if (keep) {
        Field& field = fields.emplace_back();
        field.key = std::move(key->text);
        field.key_pos = key->pos;
        field.key_begin = key->begin;
        if (auto colon = expect(':', "`:` after a field name"); !colon) return colon;
        done = value(field.value);
      } else {
        if (auto colon = expect(':', "`:` after a field name"); !colon) return colon;
        skim_ = true;
        done = skim_value();
        skim_ = false;
      }
      printing_ = false;
      return done;
    });
    return st ? settle(fields, v.fields) : st;
  }

  // One value checked in a slot of its depth and dropped.
  Status skim_value() {
    Value& slot = skim_slots_[depth_];
    slot.text.clear();
    slot.name.reset();
    slot.items.clear();
    slot.fields.clear();
    return value(slot);
  }

  // The fingerprint's input: a tag per token, named parenthesis, closing
  // bracket and field key, with each text after its length: the values in
  // order, each opened by its first token and every container closed, so no
  // two documents of different values print alike. Hashed a buffer at a time.
  void print(char tag) {
    print_ += tag;
    if (print_.size() >= kPrintBuffer) flush_print();
  }
  void print(char tag, std::string_view text) {
    print_ += tag;
    uint32_t size = static_cast<uint32_t>(text.size());
    print_.append(reinterpret_cast<const char*>(&size), sizeof size);
    print_ += text;
    if (print_.size() >= kPrintBuffer) flush_print();
  }
  void print_token(const Token& t) {
    switch (t.kind) {
      case Token::Kind::Punct: return print(t.text.empty() ? '?' : t.text[0]);
      case Token::Kind::String: return print('s', t.text);
      case Token::Kind::Bytes: return print('b', t.text);
      case Token::Kind::Char: return print('c', t.text);
      case Token::Kind::Number: return print('n', t.text);
      case Token::Kind::Ident: return print('i', t.text);
      case Token::Kind::End: return print('e');
    }
  }
  void flush_print() {
    print_hash_.update(print_);
    print_.clear();
  }
  static constexpr size_t kPrintBuffer = 64 * 1024;

  Lexer lexer_;
  Token token_;
  size_t depth_ = 0;
  size_t values_ = 0;
  size_t budget_;
  // The elements of the containers being read, by depth (see `settle`).
  std::vector<std::vector<Value>> item_scratch_;
  std::vector<std::vector<Field>> field_scratch_;
  // An outline's state: its rules, whether values are being skimmed or
  // printed, one slot per depth for skimmed values, and the fingerprint.
  const OutlineRules* outline_;
  const Value* root_ = nullptr;
  bool skim_ = false;
  bool printing_ = false;
  bool unprinted_seen_ = false;
  std::vector<Value> skim_slots_;
  std::string print_;
  Sha256 print_hash_;
};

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

Result<Document> parse(std::string_view text, Budget budget) {
  if (!is_valid_utf8(text)) return fail("the text is not valid UTF-8");
  return Parser(text, budget).run();
}

Result<Document> outline(std::string_view text, const OutlineRules& rules) {
  if (!is_valid_utf8(text)) return fail("the text is not valid UTF-8");
  return Parser(text, Budget::Own, &rules).run();
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Bool: return fmt::format("the boolean `{}`", v.text);
    case Value::Kind::Number: return fmt::format("the number `{}`", v.text);
    case Value::Kind::Char: return "a character";
    case Value::Kind::String: return "a string";
    case Value::Kind::Bytes: return "a byte string";
    case Value::Kind::List: return "a list";
    case Value::Kind::Map: return "a map";
    case Value::Kind::Ident: return fmt::format("the identifier `{}`", v.text);
    case Value::Kind::Tuple:
      if (v.name) return fmt::format("`{}(...)`", *v.name);
      return v.items.empty() ? "`()`" : "a tuple";
    case Value::Kind::Struct:
      return v.name ? fmt::format("a struct named `{}`", *v.name) : "a struct";
  }
  return "a value";
}

Extensions Document::extensions() const { return Extensions{implicit_some}; }

bool same_value(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.text != b.text || a.name != b.name) return false;
  if (a.items.size() != b.items.size() || a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.items.size(); i++) {
    if (!same_value(a.items[i], b.items[i])) return false;
  }
  for (size_t i = 0; i < a.fields.size(); i++) {
    if (a.fields[i].key != b.fields[i].key || !same_value(a.fields[i].value, b.fields[i].value)) return false;
  }
  return true;
}

Status read_fields(const Value& v, std::string_view struct_name, std::span<const FieldKey> keys,
                   const std::function<Status(size_t, const Value&)>& on_field) {
  bool empty = v.kind == Value::Kind::Tuple && v.items.empty();
  if (v.kind != Value::Kind::Struct && !empty) {
    return fail(error_at(v.pos, fmt::format("expected the struct `{}`, found {}", struct_name, describe(v))));
  }
  if (v.name && *v.name != struct_name) {
    return fail(error_at(v.pos, fmt::format("expected the struct `{}`, found one named `{}`", struct_name, *v.name)));
  }
  std::vector<bool> seen(keys.size(), false);
  for (const Field& field : v.fields) {
    size_t index = 0;
    while (index < keys.size() && keys[index].name != field.key) index++;
    if (index == keys.size()) continue;  // not ours: skipped whatever it holds
    if (seen[index]) return fail(error_at(field.key_pos, fmt::format("duplicate field `{}`", field.key)));
    seen[index] = true;
    if (auto st = on_field(index, field.value); !st) return st;
  }
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i].required && !seen[i]) {
      return fail(error_at(v.pos, fmt::format("missing field `{}`", keys[i].name)));
    }
  }
  return {};
}

template <>
Result<std::string> read_as<std::string>(const Value& v, const Extensions&) {
  return read_string(v);
}

template <>
Result<std::optional<std::string>> read_as<std::optional<std::string>>(const Value& v, const Extensions& ext) {
  return read_optional_string(v, ext.implicit_some);
}

template <>
Result<std::vector<std::string>> read_as<std::vector<std::string>>(const Value& v, const Extensions&) {
  return read_string_list(v);
}

Result<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::String) return fail(error_at(v.pos, fmt::format("expected a string, found {}", describe(v))));
  return v.text;
}

Result<std::optional<std::string>> read_optional_string(const Value& v, bool implicit_some) {
  if (v.kind == Value::Kind::Ident && v.text == "None") return std::optional<std::string>();
  if (v.kind == Value::Kind::Tuple && v.name == "Some" && v.items.size() == 1) {
    auto s = read_string(v.items[0]);
    if (!s) return fail(s.error());
    return std::optional<std::string>(std::move(*s));
  }
  if (implicit_some && v.kind == Value::Kind::String) return std::optional<std::string>(v.text);
  return fail(error_at(v.pos, fmt::format("expected `None` or `Some(\"...\")`, found {}", describe(v))));
}

Status read_list(const Value& v, const std::function<Status(const Value&)>& on_item) {
  if (v.kind != Value::Kind::List) return fail(error_at(v.pos, fmt::format("expected a list, found {}", describe(v))));
  for (const Value& item : v.items) {
    if (auto st = on_item(item); !st) return st;
  }
  return {};
}

Result<std::vector<std::string>> read_string_list(const Value& v) {
  std::vector<std::string> out;
  auto st = read_list(v, [&](const Value& item) -> Status {
    auto s = read_string(item);
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
    return {};
  });
  if (!st) return fail(st.error());
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    UChar32 c = next_code_point(s, i);
    if (c < 0) c = 0xFFFD;
    switch (c) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\'': out += "\\'"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    int8_t type = u_charType(c);
    bool hidden = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE ||
                  type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                  type == U_PARAGRAPH_SEPARATOR || (type == U_SPACE_SEPARATOR && c != ' ') ||
                  u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    if (hidden) {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace mv::ron
