#include "formats/ron.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "support/sha256.h"
#include "support/text.h"

namespace mv::ron {
namespace {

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
        if (auto st = field_key(); !st) return st;
        return kept_field(fields);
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

  // A struct field's key, into `token_`: counted, and printed when printing.
  Status field_key() {
    Token* key = &token_;
    if (auto st = lexer_.next(token_); !st) return st;
    if (key->kind != Token::Kind::Ident) return fail(error_at(key->pos, "expected a field name"));
    if (auto st = count(key->pos); !st) return st;
    if (printing_) print('k', key->text);
    return {};
  }

  // After its key (in `token_`): a field kept whole, with its `:` and value.
  Status kept_field(std::vector<Field>& fields) {
    Field& field = fields.emplace_back();
    field.key = std::move(token_.text);
    field.key_pos = token_.pos;
    field.key_begin = token_.begin;
    if (auto colon = expect(':', "`:` after a field name"); !colon) return colon;
    return value(field.value);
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
        done = kept_field(fields);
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
  return read_list_of<std::string, &read_as<std::string>>(v, Extensions{});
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
