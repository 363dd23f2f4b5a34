/*
 * Parses JSON text into a Value tree that records where each value starts and ends, by line and
 * column, and reads typed data out of such trees with messages that name the offending value and
 * its place. Parser is a single-use recursive descent: document calls parse_value, which
 * dispatches to the object, array, string, literal and number parsers, all moving one shared index
 * and position. A depth limit and a value budget bound the work. from_tree builds the same Value
 * from an nlohmann tree without places; the read helpers, read_unit_variant and read_fields turn
 * Values into strings, numbers, enums and structs.
 */
#include "support/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/text.h"

namespace mv::json {
namespace {

// Nesting limit of objects and arrays: the top-level container has depth 0, so a container at
// depth 128 is refused.
constexpr int kMaxDepth = 128;
// The value budget is the larger of this and one value per ten bytes of text: a 1,000,000-byte
// text may hold 100,000 values, a 100,000-byte one still 65,536.
constexpr size_t kMinValueBudget = 65536;
constexpr size_t kBytesPerValue = 10;

// One Parser reads one text once; its index, its place and its count of values carry across every
// nested parse.
class Parser {
 public:
  explicit Parser(std::string_view text)
      : text_(text), budget_(std::max(kMinValueBudget, text.size() / kBytesPerValue)) {}

  // Whitespace may surround the single top-level value; anything else after it is refused at its
  // first byte.
  Read<Value> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (i_ < text_.size()) return error_here_next("trailing characters");
    return value;
  }

 private:
  std::string_view text_;
  size_t budget_;
  size_t values_ = 0;
  size_t i_ = 0;
  Pos pos_{1, 0};  // place of the last consumed byte

  bool at_end() const { return i_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[i_]); }
  // Lines count from 1; a newline sets the column to 0, so the next byte's place is column 1.
  // Columns count bytes, so a multi-byte character takes several.
  void advance() {
    if (text_[i_] == '\n') {
      pos_.line++;
      pos_.column = 0;
    } else {
      pos_.column++;
    }
    i_++;
  }
  // The place of the byte about to be read.
  Pos next_pos() const { return {pos_.line, pos_.column + 1}; }
  ReadError error_at(Pos p, std::string message) const { return ReadError{std::move(message), p}; }
  // error_here points at the last byte read, used for an early end and for faults seen only after
  // reading; error_here_next points at the byte that could not be taken.
  std::unexpected<ReadError> error_here(std::string message) const {
    return std::unexpected(error_at(pos_, std::move(message)));
  }
  std::unexpected<ReadError> error_here_next(std::string message) const {
    return std::unexpected(error_at(next_pos(), std::move(message)));
  }

  void skip_space() {
    while (!at_end()) {
      char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') advance();
      else break;
    }
  }

  Read<Value> parse_value(int depth) {
    if (at_end()) return error_here("EOF while parsing a value");
    // Every value counts against the document's budget, so that a text of
    // tiny values cannot cost hundreds of times its size.
    if (++values_ > budget_) {
      return error_here_next(fmt::format("too many values: a document of this size may hold at most {}", budget_));
    }
    Value v;
    // start is the place of the value's first byte; each parser sets end to the place of its last
    // byte.
    v.start = next_pos();
    unsigned char c = peek();
    switch (c) {
      case '{':
        // depth is that of the container being opened; its items are parsed at depth + 1.
        if (depth >= kMaxDepth) return error_here_next("recursion limit exceeded");
        return parse_object(depth, std::move(v));
      case '[':
        if (depth >= kMaxDepth) return error_here_next("recursion limit exceeded");
        return parse_array(depth, std::move(v));
      case '"': {
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        v.kind = Value::Kind::String;
        v.string = std::move(*s);
        // The closing quote's place, as parse_string has consumed it.
        v.end = pos_;
        return v;
      }
      case 't': return parse_literal("true", Value::Kind::Bool, true, std::move(v));
      case 'f': return parse_literal("false", Value::Kind::Bool, false, std::move(v));
      case 'n': return parse_literal("null", Value::Kind::Null, false, std::move(v));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(std::move(v));
        return error_here_next("expected value");
    }
  }

  // Matches the word byte by byte: "tru" at the end fails with EOF, "trUe" with expected ident at
  // the U. A word followed by letters, as in "truex", is left for the caller to refuse as trailing
  // characters or a missing comma.
  Read<Value> parse_literal(std::string_view word, Value::Kind kind, bool b, Value v) {
    for (char expected : word) {
      if (at_end()) return error_here("EOF while parsing a value");
      if (text_[i_] != expected) return error_here_next("expected ident");
      advance();
    }
    v.kind = kind;
    v.boolean = b;
    v.end = pos_;
    return v;
  }

  // Follows JSON's number grammar: an optional minus, no leading zeros ("01" fails at the 1), and
  // a fraction or exponent that each need at least one digit.
  Read<Value> parse_number(Value v) {
    size_t begin = i_;
    bool negative = false;
    bool is_float = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end() || !std::isdigit(peek())) return error_here_next("invalid number");
    if (peek() == '0') {
      advance();
      if (!at_end() && std::isdigit(peek())) return error_here_next("invalid number");
    } else {
      while (!at_end() && std::isdigit(peek())) advance();
    }
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end() || !std::isdigit(peek())) return error_here_next("invalid number");
      while (!at_end() && std::isdigit(peek())) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || !std::isdigit(peek())) return error_here_next("invalid number");
      while (!at_end() && std::isdigit(peek())) advance();
    }
    v.end = pos_;
    std::string_view digits = text_.substr(begin, i_ - begin);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // A number without fraction or exponent goes to int64 when negative and to uint64 otherwise;
    // "-0" becomes Uint 0. One that overflows, such as 18446744073709551616, falls through to the
    // double conversion and becomes a Float.
    if (!is_float) {
      if (negative) {
        int64_t n;
        auto [p, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && p == last) {
          v.kind = n == 0 ? Value::Kind::Uint : Value::Kind::Int;
          if (n == 0) v.uint_value = 0;
          else v.int_value = n;
          return v;
        }
      } else {
        uint64_t n;
        auto [p, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && p == last) {
          v.kind = Value::Kind::Uint;
          v.uint_value = n;
          return v;
        }
      }
    }
    double d;
    auto [p, ec] = std::from_chars(first, last, d);
    // A double beyond range, as with 1e400, is refused at the number's last byte.
    if (ec != std::errc() || p != last || !std::isfinite(d)) {
      return std::unexpected(error_at(v.end, "number out of range"));
    }
    v.kind = Value::Kind::Float;
    v.float_value = d;
    return v;
  }

  // Reads exactly four digits through hex_digit_value, accumulating d1..d4 as
  // ((d1*16+d2)*16+d3)*16+d4; the first byte it rejects stops the read.
  Read<uint32_t> parse_hex4() {
    uint32_t n = 0;
    for (int k = 0; k < 4; k++) {
      if (at_end()) return error_here("EOF while parsing a string");
      char c = text_[i_];
      int d = hex_digit_value(c);
      if (d < 0) return error_here_next("invalid escape");
      advance();
      n = n * 16 + d;
    }
    return n;
  }

  Read<std::string> parse_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return error_here("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      // Raw bytes below 0x20 must come escaped in JSON text.
      if (c < 0x20) return error_here_next("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        advance();
        if (at_end()) return error_here("EOF while parsing a string");
        char e = text_[i_];
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto hi = parse_hex4();
            if (!hi) return std::unexpected(hi.error());
            uint32_t cp = *hi;
            // A low surrogate may not stand first.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (text_.substr(i_, 2) != "\\u") return error_here("unexpected end of hex escape");
              advance();
              advance();
              auto lo = parse_hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return error_here("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, static_cast<int32_t>(cp));
            break;
          }
          default: return error_here("invalid escape");
        }
        continue;
      }
      // Other bytes are copied as whole UTF-8 sequences; a length of 0 means no valid sequence
      // starts here and is refused at this byte.
      size_t n = utf8_sequence_length(text_, i_);
      if (n == 0) return error_here_next("invalid unicode code point");
      out.append(text_.substr(i_, n));
      // Advancing byte by byte keeps columns counted in bytes.
      for (size_t k = 0; k < n; k++) advance();
    }
  }

  // Items are separated by commas with whitespace allowed around each token; [] is taken at once,
  // and a comma followed by ] is refused as a trailing comma at the bracket.
  Read<Value> parse_array(int depth, Value v) {
    advance();  // [
    v.kind = Value::Kind::Array;
    skip_space();
    if (!at_end() && peek() == ']') {
      advance();
      v.end = pos_;
      return v;
    }
    while (true) {
      skip_space();
      auto item = parse_value(depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_space();
      if (at_end()) return error_here("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        skip_space();
        if (!at_end() && peek() == ']') return error_here_next("trailing comma");
        continue;
      }
      if (peek() == ']') {
        advance();
        v.end = pos_;
        v.items.shrink_to_fit();  // growth's slack would stay for the tree's life
        return v;
      }
      return error_here_next("expected `,` or `]`");
    }
  }

  // Works like parse_array, but each member is a string key, a colon and a value. key_end keeps
  // the place of the key's closing quote for messages about that key, and repeated keys are all
  // kept in order.
  Read<Value> parse_object(int depth, Value v) {
    advance();  // {
    v.kind = Value::Kind::Object;
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      v.end = pos_;
      return v;
    }
    while (true) {
      skip_space();
      if (at_end()) return error_here("EOF while parsing an object");
      if (peek() != '"') return error_here_next("key must be a string");
      Member m;
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      m.key = std::move(*key);
      m.key_end = pos_;
      skip_space();
      if (at_end()) return error_here("EOF while parsing an object");
      if (peek() != ':') return error_here_next("expected `:`");
      advance();
      skip_space();
      auto value = parse_value(depth + 1);
      if (!value) return value;
      m.value = std::move(*value);
      v.members.push_back(std::move(m));
      skip_space();
      if (at_end()) return error_here("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        skip_space();
        if (!at_end() && peek() == '}') return error_here_next("trailing comma");
        continue;
      }
      if (peek() == '}') {
        advance();
        v.end = pos_;
        v.members.shrink_to_fit();  // growth's slack would stay for the tree's life
        return v;
      }
      return error_here_next("expected `,` or `}`");
    }
  }
};

// fmt's shortest form prints 2.0 as "2", so ".0" is added to show a float; 0.5 and 1e+20 already
// show one and are left alone.
std::string format_float(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eE") == std::string::npos && std::isfinite(d)) s += ".0";
  return s;
}

// Where a type fault is reported: scalars at their last character, containers
// at their opening bracket.
Pos fault_pos(const Value& v) {
  return (v.kind == Value::Kind::Array || v.kind == Value::Kind::Object) ? v.start : v.end;
}

}  // namespace

std::string located(const ReadError& e) {
  if (!e.has_pos) return e.message;
  return fmt::format("{} at line {} column {}", e.message, e.pos.line, e.pos.column);
}

Error to_error(const ReadError& e) { return Error(located(e)); }
// Keeps only the message and drops the place.
Error to_error_without_place(const ReadError& e) { return Error(e.message); }

// A fresh Parser per call, so no two parses share state.
Read<Value> parse(std::string_view text) { return Parser(text).document(); }

// Values built here have no places: start, end and key_end keep their defaults. A non-negative
// signed integer becomes Uint, as parse gives for the same text.
Value from_tree(const nlohmann::json& tree) {
  using Type = nlohmann::json::value_t;
  Value v;
  switch (tree.type()) {
    case Type::null:
    case Type::binary:     // never the result of a parse
    case Type::discarded:  // likewise
      break;
    case Type::boolean:
      v.kind = Value::Kind::Bool;
      v.boolean = tree.get<bool>();
      break;
    case Type::number_integer:
      if (int64_t n = tree.get<int64_t>(); n < 0) {
        v.kind = Value::Kind::Int;
        v.int_value = n;
      } else {
        v.kind = Value::Kind::Uint;
        v.uint_value = static_cast<uint64_t>(n);
      }
      break;
    case Type::number_unsigned:
      v.kind = Value::Kind::Uint;
      v.uint_value = tree.get<uint64_t>();
      break;
    case Type::number_float:
      v.kind = Value::Kind::Float;
      v.float_value = tree.get<double>();
      break;
    case Type::string:
      v.kind = Value::Kind::String;
      v.string = tree.get_ref<const std::string&>();
      break;
    case Type::array:
      v.kind = Value::Kind::Array;
      v.items.reserve(tree.size());
      for (const nlohmann::json& item : tree) v.items.push_back(from_tree(item));
      break;
    case Type::object:
      v.kind = Value::Kind::Object;
      v.members.reserve(tree.size());
      for (const auto& [key, item] : tree.items()) v.members.push_back(Member{key, Pos{}, from_tree(item)});
      break;
  }
  return v;
}

// Names a value for messages, as "integer `5`" or "boolean `true`"; containers are named by kind
// alone, without their content.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::Int: return fmt::format("integer `{}`", v.int_value);
    case Value::Kind::Uint: return fmt::format("integer `{}`", v.uint_value);
    case Value::Kind::Float: return fmt::format("floating point `{}`", format_float(v.float_value));
    case Value::Kind::String: return fmt::format("string {}", quoted_value(v.string, quote));
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

ReadError invalid_type(const Value& v, std::string_view expected) {
  return ReadError{fmt::format("invalid type: {}, expected {}", describe(v), expected), fault_pos(v)};
}

ReadError invalid_value(const Value& v, std::string_view expected) {
  return ReadError{fmt::format("invalid value: {}, expected {}", describe(v), expected), fault_pos(v)};
}

Read<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::String) return std::unexpected(invalid_type(v, "a string"));
  return v.string;
}

// null reads as absent; any other value that is not a string is a type fault.
Read<std::optional<std::string>> read_optional_string(const Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

// A negative integer has the right type but a wrong value, so it gets "invalid value"; a float or
// a string gets "invalid type".
Read<uint64_t> read_u64(const Value& v) {
  if (v.kind == Value::Kind::Uint) return v.uint_value;
  if (v.kind == Value::Kind::Int) return std::unexpected(invalid_value(v, "u64"));
  return std::unexpected(invalid_type(v, "u64"));
}

Read<uint32_t> read_u32(const Value& v) {
  if (v.kind == Value::Kind::Uint) {
    // A value above 4294967295 is refused as a value, not as a type.
    if (v.uint_value > UINT32_MAX) return std::unexpected(invalid_value(v, "u32"));
    return static_cast<uint32_t>(v.uint_value);
  }
  if (v.kind == Value::Kind::Int) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}

Read<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return std::unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

// A key that comes twice keeps its last value; the first value that is not a string ends the read.
Read<std::map<std::string, std::string>> read_string_map(const Value& v) {
  if (v.kind != Value::Kind::Object) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (const Member& m : v.members) {
    auto s = read_string(m.value);
    if (!s) return std::unexpected(s.error());
    out[m.key] = std::move(*s);
  }
  return out;
}

// Lists the allowed names: one as `a`, two as `a` or `b`, more as one of `a`, `b`, `c`.
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (size_t k = 0; k < names.size(); k++) {
      if (k) expected += ", ";
      expected += fmt::format("`{}`", names[k]);
    }
  }
  auto backticks = [](std::string_view s) { return fmt::format("`{}`", s); };
  // The unary plus turns the captureless lambda into a plain function pointer.
  return fmt::format("unknown variant {}, expected {}", quoted_value(found, +backticks), expected);
}

// Accepts a variant as a string "Name" or as a one-member object {"Name": null} and returns the
// index of Name in names; in the object form an unknown name is placed at the key's closing quote.
Read<size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names,
                               std::string_view enum_name) {
  auto match = [&](const std::string& text, Pos pos) -> Read<size_t> {
    for (size_t k = 0; k < names.size(); k++) {
      if (names[k] == text) return k;
    }
    return std::unexpected(ReadError{unknown_variant_message(text, names), pos});
  };
  if (v.kind == Value::Kind::String) return match(v.string, v.end);
  if (v.kind == Value::Kind::Object && v.members.size() == 1) {
    const Member& m = v.members[0];
    auto index = match(m.key, m.key_end);
    if (!index) return index;
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit variant"));
    return index;
  }
  if (v.kind == Value::Kind::Object) {
    // An empty object is placed at its closing brace; one with several members at its second key.
    return std::unexpected(ReadError{"expected value", v.members.empty() ? v.end : v.members[1].key_end});
  }
  return std::unexpected(invalid_type(v, fmt::format("enum {}", enum_name)));
}

// Reads a struct either from an object, by field name in any order, or from an array, by position.
// on_field gets the field's index and value for each field present, and its failure stops the
// read.
Read<void> read_fields(const Value& v, std::string_view struct_name, std::span<const FieldKey> fields,
                       const std::function<Read<void>(size_t, const Value&)>& on_field) {
  if (v.kind == Value::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : v.members) {
      size_t index = fields.size();
      for (size_t k = 0; k < fields.size(); k++) {
        if (fields[k].name == m.key) index = k;
      }
      if (index == fields.size()) continue;  // unknown keys are skipped whatever their value
      if (seen[index]) {
        return std::unexpected(ReadError{fmt::format("duplicate field `{}`", m.key), m.key_end});
      }
      seen[index] = true;
      auto r = on_field(index, m.value);
      if (!r) return r;
    }
    // Required fields are checked only after every member is read, so a missing one is reported at
    // the object's closing brace.
    for (size_t k = 0; k < fields.size(); k++) {
      if (!seen[k] && fields[k].required_in_object) {
        return std::unexpected(ReadError{fmt::format("missing field `{}`", fields[k].name), v.end});
      }
    }
    return {};
  }
  if (v.kind == Value::Kind::Array) {
    size_t n = v.items.size();
    // With fields a and b required in arrays and c not, [1,2] reads two fields and passes; [1]
    // fails with "invalid length 1, expected struct S with 3 elements"; [1,2,3,4] reads all three
    // fields and then fails on its length.
    for (size_t k = 0; k < fields.size(); k++) {
      if (k >= n) {
        if (fields[k].required_in_array) {
          return std::unexpected(ReadError{
              fmt::format("invalid length {}, expected struct {} with {} element{}", n, struct_name, fields.size(),
                          fields.size() == 1 ? "" : "s"),
              v.end});
        }
        continue;
      }
      auto r = on_field(k, v.items[k]);
      if (!r) return r;
    }
    if (n > fields.size()) {
      return std::unexpected(
          ReadError{fmt::format("invalid length {}, expected fewer elements in array", n), v.end});
    }
    return {};
  }
  return std::unexpected(invalid_type(v, fmt::format("struct {}", struct_name)));
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Writes a flat object of string pairs, one member per line two spaces deeper than `indent` and
// the closing brace at `indent`; the opening brace gets no indent of its own. With indent 2 and
// the pair a, b the text is "{", a line of four spaces and "a": "b", then a line of two spaces and
// "}".
std::string string_members(const std::vector<std::pair<std::string, std::string>>& members, int indent) {
  if (members.empty()) return "{}";
  const std::string outer(static_cast<size_t>(indent), ' ');
  const std::string inner = outer + "  ";
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); i++) {
    if (i > 0) out += ",\n";
    out += inner + quote(members[i].first) + ": " + quote(members[i].second);
  }
  out += "\n" + outer + "}";
  return out;
}

}  // namespace mv::json
