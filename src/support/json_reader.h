// A strict JSON reader for the records the launcher reads (settings.json, the
// release manifest, the install record, the mods index).
//
// It refuses what a forgiving parser lets through: a byte-order mark, trailing
// text, invalid UTF-8, nesting deeper than 128 levels. It keeps every member of
// an object in document order, repeated keys included, and remembers where each
// value ends, so the typed readers below can name the place of a fault as
// " at line L column C" and can refuse a repeated key.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"
#include "support/member_of.h"

namespace mv::json {

// A place in the document: line and column both count from 1; the column
// counts bytes.
struct Pos {
  uint32_t line = 1;
  uint32_t column = 0;
};

struct Member;

struct Value {
  enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // The number of the value's kind; the others are not to be read.
  union {
    int64_t int_value = 0;  // Kind::Int (negative integers)
    uint64_t uint_value;    // Kind::Uint (non-negative integers)
    double float_value;     // Kind::Float
  };
  std::string string;        // Kind::String
  std::vector<Value> items;  // Kind::Array
  std::vector<Member> members;  // Kind::Object, in document order, repeats kept
  Pos start;  // the value's first character
  Pos end;    // the value's last character

  bool is_null() const { return kind == Kind::Null; }
};

struct Member {
  std::string key;
  Pos key_end;  // the key's closing quote
  Value value;
};

// A fault found while reading: the message and where it was found.
struct ReadError {
  std::string message;
  Pos pos;
  bool has_pos = true;
};

template <class T>
using Read = std::expected<T, ReadError>;

// The error of a failed read, as the failure of any other read type.
template <class T>
std::unexpected<ReadError> error_of(const Read<T>& r) {
  return std::unexpected(r.error());
}

// The message with " at line L column C" appended (when it has a place).
std::string located(const ReadError& e);
// An Error whose message is located(e).
Error to_error(const ReadError& e);
// An Error with the message alone, no place.
Error to_error_without_place(const ReadError& e);

// Parses one JSON document: optional white space (space, tab, line feed,
// carriage return), one value, optional white space, the end. A document
// holds at most one value per 10 bytes of its text (or 65,536 values in a
// shorter one), so that reading it costs a small multiple of its size.
Read<Value> parse(std::string_view text);

// A document nlohmann has parsed already, as the value `parse` gives for its
// text: each number keeps the kind its text would get here (a non-negative
// integer is Kind::Uint), and an object has one member per key. No places:
// there is no text to point into. The limits of `parse` are not applied; the
// tree has been read already.
Value from_tree(const nlohmann::json& tree);

// How a reader describes a value it did not expect: `string "x"`,
// `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
// A long text is quoted by its start alone (quoted_value).
std::string describe(const Value& v);

ReadError invalid_type(const Value& v, std::string_view expected);
ReadError invalid_value(const Value& v, std::string_view expected);

Read<std::string> read_string(const Value& v);                  // "a string"
Read<std::optional<std::string>> read_optional_string(const Value& v);  // null or a string
Read<uint32_t> read_u32(const Value& v);
Read<uint64_t> read_u64(const Value& v);
Read<bool> read_bool(const Value& v);
// An object whose values are strings; a repeated key keeps its later value.
Read<std::map<std::string, std::string>> read_string_map(const Value& v);

// A unit enum: the variant's text, or an object with exactly one member whose
// key is the text and whose value is null. `names` are the accepted texts;
// the result is the index of the matched one.
Read<size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names,
                               std::string_view enum_name);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names);

// A field's key and whether it must be there, in each form of a record.
struct FieldKey {
  std::string_view name;
  bool required_in_object = true;  // absent key -> "missing field `name`"
  bool required_in_array = true;   // absent trailing element -> "invalid length"
};

// Reads a record in object or array form, in document order. `on_field` is
// called once for each field present, with the field's index; unknown keys
// are skipped, a repeated known key is "duplicate field `k`", a missing
// required one "missing field `k`". The array form takes the fields in order;
// too few required elements is "invalid length N, expected struct S with M
// elements", too many "invalid length N, expected fewer elements in array".
// Anything else is "invalid type: ..., expected struct S".
Read<void> read_fields(const Value& v, std::string_view struct_name, std::span<const FieldKey> keys,
                       const std::function<Read<void>(size_t, const Value&)>& on_field);

// One field of a record `R`: its key, the binder that reads a value into the
// record's member (`set<&R::member>` for the usual types), and whether the
// key must be there.
template <class R>
struct FieldRule {
  using Binder = Read<void> (*)(const Value&, R&);
  std::string_view name;
  Binder bind;
  bool required_in_object = true;
  bool required_in_array = true;
};

// Reads `v` into `out` by `rules`, with the rules of `read_fields`.
template <class R>
Read<void> read_struct(const Value& v, std::string_view struct_name, std::span<const FieldRule<R>> rules, R& out) {
  std::vector<FieldKey> keys;
  keys.reserve(rules.size());
  for (const auto& rule : rules) keys.push_back({rule.name, rule.required_in_object, rule.required_in_array});
  return read_fields(v, struct_name, keys, [&](size_t index, const Value& value) { return rules[index].bind(value, out); });
}

// A whole record of type `R` read from `v`.
template <class R, size_t N>
Read<R> read_record(const Value& v, std::string_view struct_name, const FieldRule<R> (&rules)[N]) {
  R out{};
  auto r = read_struct<R>(v, struct_name, std::span<const FieldRule<R>>(rules, N), out);
  if (!r) return error_of(r);
  return out;
}

// The readers a binder uses by default, by the member's type.
template <class T>
Read<T> read_as(const Value& v);
template <>
inline Read<std::string> read_as<std::string>(const Value& v) { return read_string(v); }
template <>
inline Read<std::optional<std::string>> read_as<std::optional<std::string>>(const Value& v) {
  return read_optional_string(v);
}
template <>
inline Read<uint32_t> read_as<uint32_t>(const Value& v) { return read_u32(v); }
template <>
inline Read<uint64_t> read_as<uint64_t>(const Value& v) { return read_u64(v); }
template <>
inline Read<bool> read_as<bool>(const Value& v) { return read_bool(v); }
template <>
inline Read<std::map<std::string, std::string>> read_as<std::map<std::string, std::string>>(const Value& v) {
  return read_string_map(v);
}

// An array whose every element is read by `Reader` (a record reader, say).
template <class T, Read<T> (*Reader)(const Value&)>
Read<std::vector<T>> read_sequence_of(const Value& v) {
  if (v.kind != Value::Kind::Array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    auto r = Reader(item);
    if (!r) return error_of(r);
    out.push_back(std::move(*r));
  }
  return out;
}

// The binder of a member: `set<&R::member>` reads the value by the member's
// type; `set<&R::member, reader>` with a reader of its own.
template <auto Member, Read<typename MemberOf<decltype(Member)>::Type> (*Reader)(const Value&) =
                           &read_as<typename MemberOf<decltype(Member)>::Type>>
Read<void> set(const Value& v, typename MemberOf<decltype(Member)>::Record& out) {
  auto r = Reader(v);
  if (!r) return error_of(r);
  out.*Member = std::move(*r);
  return {};
}

// Writes `s` as a JSON string: quotes, the short escapes and \u00XX for
// control characters, everything else (non-ASCII included) as it is.
std::string quote(std::string_view s);

// An object of string members as the launcher's files lay it out, the
// closing brace at `indent` spaces and each member two further in, one per
// line: `{}` when there are none. Keys and values are quoted here.
std::string string_members(const std::vector<std::pair<std::string, std::string>>& members, int indent);

}  // namespace mv::json
