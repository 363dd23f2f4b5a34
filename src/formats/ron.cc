#include "formats/ron.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "support/text.h"

namespace mv::ron {
namespace {

bool is_ident_start(UChar32 c) { return c == '_' || u_hasBinaryProperty(c, UCHAR_XID_START); }
bool is_ident_continue(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_XID_CONTINUE); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
    int d = hex_digit(c);
    if (d < 0 || d >= base) return false;
    any = true;
  }
  return any || !need_one;
}

// Whether a number token (without its sign) is one the notation accepts.
bool valid_number(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
    int base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
    std::string_view digits = t.substr(2);
    if (base != 16) digits = strip_suffix(digits, false);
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

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Document> run() {
    Document doc;
    if (auto st = skip_ws(); !st) return fail(st.error());
    while (starts_with("#!")) {
      if (auto st = attribute(doc); !st) return fail(st.error());
      if (auto st = skip_ws(); !st) return fail(st.error());
    }
    if (at_end()) return fail(error_at(pos_, "expected a value, found the end of the text"));
    auto value = parse_value();
    if (!value) return fail(value.error());
    doc.value = std::move(*value);
    if (auto st = skip_ws(); !st) return fail(st.error());
    if (!at_end()) return fail(error_at(pos_, "unexpected text after the value"));
    return doc;
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char byte(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool starts_with(std::string_view p) const { return s_.substr(i_).starts_with(p); }

  // The character at the cursor and its length in bytes.
  UChar32 peek(size_t* length) const {
    int32_t i = static_cast<int32_t>(i_);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s_.data()), i, static_cast<int32_t>(s_.size()), c);
    *length = static_cast<size_t>(i) - i_;
    return c;
  }

  void advance(size_t n) {
    for (size_t k = 0; k < n && i_ < s_.size(); k++, i_++) {
      unsigned char b = static_cast<unsigned char>(s_[i_]);
      if (b == '\n') {
        pos_.line++;
        pos_.column = 1;
      } else if ((b & 0xC0) != 0x80) {
        pos_.column++;
      }
    }
  }

  Status skip_ws() {
    while (!at_end()) {
      if (starts_with("//")) {
        while (!at_end() && byte() != '\n') advance(1);
        continue;
      }
      if (starts_with("/*")) {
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
      size_t length;
      UChar32 c = peek(&length);
      if (c < 0 || !u_isUWhiteSpace(c)) break;
      advance(length);
    }
    return {};
  }

  Status expect(char c, std::string_view what) {
    if (byte() != c || at_end()) return fail(error_at(pos_, fmt::format("expected {}", what)));
    advance(1);
    return {};
  }

  bool at_ident_start() const {
    if (at_end()) return false;
    if (byte() == 'r' && byte(1) == '#') {
      size_t length;
      Parser probe = *this;
      probe.advance(2);
      UChar32 c = probe.peek(&length);
      return c >= 0 && (is_ident_continue(c) || c == '.' || c == '+' || c == '-');
    }
    size_t length;
    UChar32 c = peek(&length);
    return c >= 0 && is_ident_start(c);
  }

  // An identifier, or a raw identifier `r#name` (which may also hold . + -).
  Result<std::string> identifier() {
    std::string out;
    bool raw = byte() == 'r' && byte(1) == '#';
    if (raw) advance(2);
    while (!at_end()) {
      size_t length;
      UChar32 c = peek(&length);
      bool ok = c >= 0 && (out.empty() && !raw ? is_ident_start(c)
                                               : is_ident_continue(c) || (raw && (c == '.' || c == '+' || c == '-')));
      if (!ok) break;
      out.append(s_.substr(i_, length));
      advance(length);
    }
    if (out.empty()) return fail(error_at(pos_, "expected an identifier"));
    return out;
  }

  Status attribute(Document& doc) {
    advance(2);  // "#!"
    if (auto st = skip_ws(); !st) return st;
    if (auto st = expect('[', "`[` after `#!`"); !st) return st;
    if (auto st = skip_ws(); !st) return st;
    Pos at = pos_;
    auto name = identifier();
    if (!name) return fail(name.error());
    if (*name != "enable") return fail(error_at(at, fmt::format("unknown attribute `{}`", *name)));
    if (auto st = skip_ws(); !st) return st;
    if (auto st = expect('(', "`(` after `enable`"); !st) return st;
    while (true) {
      if (auto st = skip_ws(); !st) return st;
      if (byte() == ')') break;
      Pos ext_at = pos_;
      auto ext = identifier();
      if (!ext) return fail(ext.error());
      if (*ext == "implicit_some") {
        doc.implicit_some = true;
      } else if (*ext != "unwrap_newtypes" && *ext != "unwrap_variant_newtypes" && *ext != "explicit_struct_names") {
        return fail(error_at(ext_at, fmt::format("unknown extension `{}`", *ext)));
      }
      if (auto st = skip_ws(); !st) return st;
      if (byte() == ',') {
        advance(1);
        continue;
      }
      if (byte() != ')') return fail(error_at(pos_, "expected `,` or `)` in the extension list"));
    }
    advance(1);
    if (auto st = skip_ws(); !st) return st;
    return expect(']', "`]` to close the attribute");
  }

  Status enter(const Pos& at) {
    if (++depth_ > kMaxDepth) return fail(error_at(at, "nesting is deeper than 128 levels"));
    return {};
  }

  Result<Value> parse_value() {
    Pos start = pos_;
    char c = byte();
    Result<Value> out = fail(Error(""));
    if (c == '"') {
      out = quoted(Value::Kind::String);
    } else if (c == 'b' && byte(1) == '"') {
      advance(1);
      out = quoted(Value::Kind::Bytes);
    } else if (c == 'r' && (byte(1) == '"' || (byte(1) == '#' && !at_ident_start()))) {
      out = raw_string();
    } else if (c == '\'') {
      out = character();
    } else if (c == '[') {
      out = list();
    } else if (c == '{') {
      out = map();
    } else if (c == '(') {
      out = parenthesised(std::nullopt, start);
    } else if (c == '+' || c == '-' || c == '.' || is_ascii_digit(c)) {
      out = number();
    } else if (at_ident_start()) {
      out = named();
    } else {
      return fail(error_at(start, "expected a value"));
    }
    if (out) out->pos = start;
    return out;
  }

  Result<Value> named() {
    Pos start = pos_;
    auto name = identifier();
    if (!name) return fail(name.error());
    if (*name == "true" || *name == "false") {
      Value v;
      v.kind = Value::Kind::Bool;
      v.text = *name;
      return v;
    }
    if (auto st = skip_ws(); !st) return fail(st.error());
    if (byte() == '(' && !at_end()) return parenthesised(std::move(*name), start);
    Value v;
    v.kind = Value::Kind::Ident;
    v.text = std::move(*name);
    return v;
  }

  Result<Value> number() {
    Pos start = pos_;
    std::string token;
    if (byte() == '+' || byte() == '-') {
      token += byte();
      advance(1);
    }
    if (at_ident_start()) {
      auto word = identifier();
      if (!word) return fail(word.error());
      if (*word != "inf" && *word != "NaN") return fail(error_at(start, "expected a number"));
      Value v;
      v.kind = Value::Kind::Number;
      v.text = token + *word;
      return v;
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
      return fail(error_at(start, fmt::format("`{}` is not a number", token)));
    }
    Value v;
    v.kind = Value::Kind::Number;
    v.text = std::move(token);
    return v;
  }

  // After a backslash: one escape, appended to `out`.
  Status escape(std::string& out) {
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
        int hi = hex_digit(byte()), lo = hex_digit(byte(1));
        if (hi < 0 || lo < 0 || hi > 7) return fail(error_at(at, "invalid `\\x` escape (two hex digits of an ASCII character)"));
        advance(2);
        out += static_cast<char>(hi * 16 + lo);
        return {};
      }
      case 'u': {
        if (byte() != '{') return fail(error_at(at, "invalid `\\u` escape (expected `\\u{...}`)"));
        advance(1);
        uint32_t code = 0;
        int count = 0;
        while (hex_digit(byte()) >= 0 && !at_end()) {
          if (++count > 6) return fail(error_at(at, "invalid `\\u` escape (more than six hex digits)"));
          code = code * 16 + static_cast<uint32_t>(hex_digit(byte()));
          advance(1);
        }
        if (count == 0 || byte() != '}' || at_end()) return fail(error_at(at, "invalid `\\u` escape"));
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

  Result<Value> quoted(Value::Kind kind) {
    Pos start = pos_;
    advance(1);  // the opening quote
    Value v;
    v.kind = kind;
    while (true) {
      if (at_end()) return fail(error_at(start, "unterminated string"));
      char c = byte();
      if (c == '"') {
        advance(1);
        return v;
      }
      if (c == '\\') {
        if (auto st = escape(v.text); !st) return fail(st.error());
        continue;
      }
      v.text += c;
      advance(1);
    }
  }

  Result<Value> raw_string() {
    Pos start = pos_;
    advance(1);  // r
    size_t hashes = 0;
    while (byte() == '#' && !at_end()) {
      hashes++;
      advance(1);
    }
    if (byte() != '"' || at_end()) return fail(error_at(start, "expected `\"` to open a raw string"));
    advance(1);
    std::string close = "\"" + std::string(hashes, '#');
    size_t end = s_.find(close, i_);
    if (end == std::string_view::npos) return fail(error_at(start, "unterminated raw string"));
    Value v;
    v.kind = Value::Kind::String;
    v.text = std::string(s_.substr(i_, end - i_));
    advance(end - i_ + close.size());
    return v;
  }

  Result<Value> character() {
    Pos start = pos_;
    advance(1);
    Value v;
    v.kind = Value::Kind::Char;
    if (byte() == '\\') {
      if (auto st = escape(v.text); !st) return fail(st.error());
    } else {
      size_t length;
      UChar32 c = peek(&length);
      if (at_end() || c < 0 || c == '\'') return fail(error_at(start, "expected a character"));
      v.text = std::string(s_.substr(i_, length));
      advance(length);
    }
    if (byte() != '\'' || at_end()) return fail(error_at(start, "expected `'` to close the character"));
    advance(1);
    return v;
  }

  // Parses `separator`-separated elements up to `close`, with an optional
  // trailing comma; `element` parses one.
  Status sequence(char close, const std::function<Status()>& element) {
    while (true) {
      if (auto st = skip_ws(); !st) return st;
      if (at_end()) return fail(error_at(pos_, fmt::format("expected `{}`, found the end of the text", close)));
      if (byte() == close) break;
      if (auto st = element(); !st) return st;
      if (auto st = skip_ws(); !st) return st;
      if (at_end()) return fail(error_at(pos_, fmt::format("expected `{}`, found the end of the text", close)));
      if (byte() == ',') {
        advance(1);
        continue;
      }
      if (byte() != close || at_end()) return fail(error_at(pos_, fmt::format("expected `,` or `{}`", close)));
    }
    advance(1);
    depth_--;
    return {};
  }

  Result<Value> list() {
    if (auto st = enter(pos_); !st) return fail(st.error());
    advance(1);
    Value v;
    v.kind = Value::Kind::List;
    if (auto st = items_until(']', v); !st) return fail(st.error());
    return v;
  }

  // Values separated by commas up to `close`, appended to `v.items`.
  Status items_until(char close, Value& v) {
    return sequence(close, [&]() -> Status {
      auto item = parse_value();
      if (!item) return fail(item.error());
      v.items.push_back(std::move(*item));
      return {};
    });
  }

  Result<Value> map() {
    if (auto st = enter(pos_); !st) return fail(st.error());
    advance(1);
    Value v;
    v.kind = Value::Kind::Map;
    auto st = sequence('}', [&]() -> Status {
      auto key = parse_value();
      if (!key) return fail(key.error());
      if (auto ws = skip_ws(); !ws) return ws;
      if (auto colon = expect(':', "`:` after a map key"); !colon) return colon;
      if (auto ws = skip_ws(); !ws) return ws;
      auto value = parse_value();
      if (!value) return fail(value.error());
      v.items.push_back(std::move(*key));
      v.items.push_back(std::move(*value));
      return {};
    });
    if (!st) return fail(st.error());
    return v;
  }

  // True when the cursor is at `name :` (the start of a struct field).
  bool at_field() const {
    if (!at_ident_start()) return false;
    Parser probe = *this;
    if (!probe.identifier()) return false;
    if (!probe.skip_ws()) return false;
    return probe.byte() == ':' && !probe.at_end();
  }

  Result<Value> parenthesised(std::optional<std::string> name, const Pos& start) {
    if (auto st = enter(start); !st) return fail(st.error());
    advance(1);  // (
    if (auto st = skip_ws(); !st) return fail(st.error());
    Value v;
    v.name = std::move(name);
    if (at_field()) {
      v.kind = Value::Kind::Struct;
      auto st = sequence(')', [&]() -> Status {
        Field field;
        field.key_pos = pos_;
        if (!at_ident_start()) return fail(error_at(pos_, "expected a field name"));
        auto key = identifier();
        if (!key) return fail(key.error());
        field.key = std::move(*key);
        if (auto ws = skip_ws(); !ws) return ws;
        if (auto colon = expect(':', "`:` after a field name"); !colon) return colon;
        if (auto ws = skip_ws(); !ws) return ws;
        auto value = parse_value();
        if (!value) return fail(value.error());
        field.value = std::move(*value);
        v.fields.push_back(std::move(field));
        return {};
      });
      if (!st) return fail(st.error());
      return v;
    }
    v.kind = Value::Kind::Tuple;
    if (auto st = items_until(')', v); !st) return fail(st.error());
    return v;
  }

  std::string_view s_;
  size_t i_ = 0;
  Pos pos_;
  size_t depth_ = 0;
};

}  // namespace

Error error_at(const Pos& pos, std::string_view message) {
  return Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

Result<Document> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return fail("the text is not valid UTF-8");
  return Parser(text).run();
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

Status read_struct(const Value& v, std::string_view struct_name, std::span<const FieldSpec> fields,
                   const std::function<Status(size_t, const Value&)>& on_field) {
  bool empty = v.kind == Value::Kind::Tuple && v.items.empty();
  if (v.kind != Value::Kind::Struct && !empty) {
    return fail(error_at(v.pos, fmt::format("expected the struct `{}`, found {}", struct_name, describe(v))));
  }
  if (v.name && *v.name != struct_name) {
    return fail(error_at(v.pos, fmt::format("expected the struct `{}`, found one named `{}`", struct_name, *v.name)));
  }
  std::vector<bool> seen(fields.size(), false);
  for (const Field& field : v.fields) {
    size_t index = 0;
    while (index < fields.size() && fields[index].name != field.key) index++;
    if (index == fields.size()) continue;  // not ours: skipped whatever it holds
    if (seen[index]) return fail(error_at(field.key_pos, fmt::format("duplicate field `{}`", field.key)));
    seen[index] = true;
    if (auto st = on_field(index, field.value); !st) return st;
  }
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i].required && !seen[i]) {
      return fail(error_at(v.pos, fmt::format("missing field `{}`", fields[i].name)));
    }
  }
  return {};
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
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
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
