// A reader for the engine's object notation (.ron files: the engine's
// settings file and mod manifests), and the notation's string escaping.
//
// The text is parsed whole into a tree of values, so a typed reader can skip
// any value it does not know and still refuse a file that is not valid
// notation. What the reader accepts:
// - white space: every character with the Unicode White_Space property;
// - comments: `// ...` to the line end, and `/* ... */`, which nest;
// - an optional header of attributes `#![enable(implicit_some, ...)]`;
// - values: `true`/`false`, numbers (decimal, 0x/0o/0b, `_` separators,
//   floats), characters 'c', strings "..." with the escapes \" \' \\ \n \r
//   \t \0 \xHH (ASCII) and \u{H...}, raw strings r"..." and r#"..."#, byte
//   strings b"...", lists [...], maps {k: v}, tuples (a, b), structs
//   (key: value), each optionally named (`Name(...)`), bare identifiers
//   (`None`, unit variants); a trailing comma is allowed everywhere;
// - at most 128 levels of nesting;
// - after the value, only white space and comments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace mv::ron {

inline constexpr size_t kMaxDepth = 128;

// A place in the text; line and column count from 1, the column in characters.
struct Pos {
  uint32_t line = 1;
  uint32_t column = 1;
};

struct Field;

struct Value {
  enum class Kind { Bool, Number, Char, String, Bytes, List, Map, Tuple, Struct, Ident };
  Kind kind = Kind::Tuple;
  // Bool: "true"/"false"; Number: the token; Char/String/Bytes: the decoded
  // content; Ident: the identifier.
  std::string text;
  // Tuple/Struct: the name before the parenthesis, when written.
  std::optional<std::string> name;
  std::vector<Value> items;   // List and Tuple elements; Map: key, value, key, value...
  std::vector<Field> fields;  // Struct fields in document order, repeats kept
  Pos pos;                    // where the value begins (its name, if any)
};

struct Field {
  std::string key;
  Pos key_pos;
  Value value;
};

struct Document {
  Value value;
  bool implicit_some = false;  // `#![enable(implicit_some)]`: an optional may be written bare
};

// Parses a whole text. Errors read "{what} at line L column C".
Result<Document> parse(std::string_view text);

// "{message} at line L column C".
Error error_at(const Pos& pos, std::string_view message);

// How an error names a value it did not expect: "a string", "a list",
// "the identifier `None`", "a struct named `X`"...
std::string describe(const Value& v);

// One field of a typed record.
struct FieldSpec {
  std::string_view name;
  bool required = false;  // absent -> "missing field `name`"
};

// Reads `v` as the record `struct_name`: a struct `(key: value, ...)` or the
// empty `()`, its name left out or equal to `struct_name`. `on_field` is
// called for each known key with the field's index in `fields`; other keys
// are skipped whatever their value and may repeat; a known key given twice is
// "duplicate field `k`"; a required key that is absent "missing field `k`".
Status read_struct(const Value& v, std::string_view struct_name, std::span<const FieldSpec> fields,
                   const std::function<Status(size_t, const Value&)>& on_field);

Result<std::string> read_string(const Value& v);
// `None`, `Some("...")`, or with implicit_some a bare string.
Result<std::optional<std::string>> read_optional_string(const Value& v, bool implicit_some);
// Calls `on_item` for each element of a list.
Status read_list(const Value& v, const std::function<Status(const Value&)>& on_item);
Result<std::vector<std::string>> read_string_list(const Value& v);

// The notation's string literal of `s`: double quotes around it, with NUL,
// tab, line feed, carriage return, ' " and \ written \0 \t \n \r \' \" \\,
// and characters of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (but the
// space) or with the Grapheme_Extend property written \u{hex}. Invalid UTF-8
// is written as U+FFFD.
std::string quote(std::string_view s);

}  // namespace mv::ron
