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
//   floats, type suffixes `u8`...`usize`, `i8`...`isize` in every base and
//   `f32`/`f64` on decimals), characters 'c', strings "..." with the escapes \" \' \\ \n \r
//   \t \0 \xHH (ASCII) and \u{H...}, raw strings r"..." and r#"..."#, byte
//   strings b"..." (where \xHH may be any byte) and raw byte strings br"..."
//   and br#"..."#, lists [...], maps {k: v}, tuples (a, b), structs
//   (key: value), each optionally named (`Name(...)`), bare identifiers
//   (`None`, unit variants); a trailing comma is allowed everywhere;
// - at most 128 levels of nesting, and at most one value per 16 bytes of
//   text (or 65,536 values in a shorter text), so that reading a document
//   costs a small multiple of its size;
// - after the value, only white space and comments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ron_lexer.h"  // places, `error_at` and the tokens: part of this interface
#include "support/error.h"
#include "support/member_of.h"

namespace mv::ron {

inline constexpr size_t kMaxDepth = 128;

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
  size_t begin = 0;           // its bytes in the text: from its name, if any,
  size_t end = 0;             // to its last token's end
};

struct Field {
  std::string key;
  Pos key_pos;
  size_t key_begin = 0;  // the key's first byte (`r` of a raw `r#key`)
  Value value;
};

// What a typed reader needs of the document besides the value.
struct Extensions {
  bool implicit_some = false;  // an optional may be written bare
};

struct Document {
  Value value;
  bool implicit_some = false;  // `#![enable(implicit_some)]`: an optional may be written bare
  // `outline` only: a digest of the root struct's fields (keys and values,
  // as the notation reads them, not as they are laid out), in order.
  std::string fingerprint;
  Extensions extensions() const;
};

// How many values a text may hold. A text from outside (a mod's manifest)
// holds at most one per 16 bytes (never fewer than 65,536 in all), so reading
// it costs a small multiple of its size. The engine's settings file is the
// player's own and may be dense: its reader admits any number.
enum class Budget { Outside, Own };

// Parses a whole text. Errors read "{what} at line L column C".
Result<Document> parse(std::string_view text, Budget budget = Budget::Outside);

// What `outline` keeps of a document.
struct OutlineRules {
  // The root struct's fields whose values are kept whole.
  std::span<const std::string_view> keep;
  // The first root field with this key is left out of the fingerprint: the
  // one an edit changes, so that the fingerprints of the text before and
  // after the edit are equal when nothing else changed.
  std::optional<std::string_view> unprinted;
};

// Parses a whole text as `parse` does with Budget::Own, but keeps only what a
// reader of a few root fields needs, so that a large, dense document costs
// little beyond its own text: the root value's kind, name and place; of a
// root struct the fields named in `rules.keep`, whole (every occurrence);
// and the fingerprint of every root field but the unprinted one. Every
// other value is checked and dropped. A root that is not a struct keeps at
// most a bare first element, so that an empty one can be told apart.
Result<Document> outline(std::string_view text, const OutlineRules& rules);

// How an error names a value it did not expect: "a string", "a list",
// "the identifier `None`", "a struct named `X`"...
std::string describe(const Value& v);

// Whether two values are the same notation value: same kind, text, name and
// contents, wherever they stand in their texts.
bool same_value(const Value& a, const Value& b);

// One field of a typed record `R`: its key, and the binder that reads a
// value into the record's member (`set<&R::member>` for the usual types).
template <class R>
struct FieldRule {
  using Binder = Status (*)(const Value&, const Extensions&, R&);
  std::string_view name;
  Binder bind;
  bool required = false;  // absent -> "missing field `name`"
};

// A field's key and whether it must be there: the untyped view of a rule.
struct FieldKey {
  std::string_view name;
  bool required = false;
};

// The walk behind `read_struct`: checks the struct's shape and name, skips
// unknown keys, refuses a known key given twice or a required one missing,
// and calls `on_field` with the index of each known key present.
Status read_fields(const Value& v, std::string_view struct_name, std::span<const FieldKey> keys,
                   const std::function<Status(size_t, const Value&)>& on_field);

// Reads `v` as the record `struct_name` into `out`: a struct `(key: value, ...)`
// or the empty `()`, its name left out or equal to `struct_name`. Each known
// key goes through its rule's binder; other keys are skipped whatever their
// value and may repeat; a known key given twice is "duplicate field `k`"; a
// required key that is absent "missing field `k`".
template <class R>
Status read_struct(const Value& v, std::string_view struct_name, std::span<const FieldRule<R>> rules,
                   const Extensions& ext, R& out) {
  std::vector<FieldKey> keys;
  keys.reserve(rules.size());
  for (const auto& rule : rules) keys.push_back({rule.name, rule.required});
  return read_fields(v, struct_name, keys,
                     [&](size_t index, const Value& value) { return rules[index].bind(value, ext, out); });
}

// A whole record of type `R` read from `v`.
template <class R, size_t N>
Result<R> read_record(const Value& v, std::string_view struct_name, const FieldRule<R> (&rules)[N],
                      const Extensions& ext) {
  R out{};
  if (auto st = read_struct<R>(v, struct_name, std::span<const FieldRule<R>>(rules, N), ext, out); !st) {
    return fail(st.error());
  }
  return out;
}

// A whole text read as one record of type `R`: the parser's errors, or the
// record reader's.
template <class R, size_t N>
Result<R> read_document(std::string_view text, std::string_view struct_name, const FieldRule<R> (&rules)[N],
                        Budget budget = Budget::Outside);

Result<std::string> read_string(const Value& v);
// `None`, `Some("...")`, or with implicit_some a bare string.
Result<std::optional<std::string>> read_optional_string(const Value& v, bool implicit_some);
// Calls `on_item` for each element of a list.
Status read_list(const Value& v, const std::function<Status(const Value&)>& on_item);
Result<std::vector<std::string>> read_string_list(const Value& v);

// The readers a binder uses by default, by the member's type.
template <class T>
Result<T> read_as(const Value& v, const Extensions& ext);
template <>
Result<std::string> read_as<std::string>(const Value& v, const Extensions& ext);
template <>
Result<std::optional<std::string>> read_as<std::optional<std::string>>(const Value& v, const Extensions& ext);
template <>
Result<std::vector<std::string>> read_as<std::vector<std::string>>(const Value& v, const Extensions& ext);

// A list whose every element is read by `Reader` (a record reader, say).
template <class T, Result<T> (*Reader)(const Value&, const Extensions&)>
Result<std::vector<T>> read_list_of(const Value& v, const Extensions& ext) {
  std::vector<T> out;
  auto st = read_list(v, [&](const Value& item) -> Status {
    auto r = Reader(item, ext);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
    return {};
  });
  if (!st) return fail(st.error());
  return out;
}

// The binder of a member: `set<&R::member>` reads the value by the member's
// type; `set<&R::member, reader>` with a reader of its own.
template <auto Member,
          Result<typename MemberOf<decltype(Member)>::Type> (*Reader)(const Value&, const Extensions&) =
              &read_as<typename MemberOf<decltype(Member)>::Type>>
Status set(const Value& v, const Extensions& ext, typename MemberOf<decltype(Member)>::Record& out) {
  auto r = Reader(v, ext);
  if (!r) return fail(r.error());
  out.*Member = std::move(*r);
  return {};
}

template <class R, size_t N>
Result<R> read_document(std::string_view text, std::string_view struct_name, const FieldRule<R> (&rules)[N],
                        Budget budget) {
  auto doc = parse(text, budget);
  if (!doc) return fail(doc.error());
  return read_record(doc->value, struct_name, rules, doc->extensions());
}

// The notation's string literal of `s`: double quotes around it, with NUL,
// tab, line feed, carriage return, ' " and \ written \0 \t \n \r \' \" \\,
// and characters of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs (but the
// space) or with the Grapheme_Extend property written \u{hex}. Invalid UTF-8
// is written as U+FFFD.
std::string quote(std::string_view s);

}  // namespace mv::ron
