// Shared by the fuzz targets: their entry point, turning the fuzzer's bytes
// into arguments, and the one check every settings edit must pass.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "formats/engine_settings.h"
#include "formats/ron.h"
#include "formats/ron_lexer.h"

// Each target's entry point: libFuzzer's `main` calls it under scripts/fuzz,
// the seed replay's in test builds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace mv::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the run with the input's text when an invariant breaks.
[[noreturn]] inline void broken(std::string_view what, std::string_view text, std::string_view result) {
  std::fprintf(stderr, "invariant broken: %.*s\n--- input ---\n%.*s\n--- result ---\n%.*s\n", int(what.size()),
               what.data(), int(text.size()), text.data(), int(result.size()), result.data());
  std::abort();
}

// An edit of the field `key` may change nothing else: when the old text was
// valid notation, the new one holds the same struct name, header and other
// fields with the same values.
inline void check_only_field_changed(std::string_view before, std::string_view after, std::string_view key) {
  auto old = ron::parse(before);
  auto now = ron::parse(after);
  if (!now) broken("the edited text does not parse", before, after);
  if (!old) return;
  auto others = [&](const ron::Value& root) {
    std::vector<const ron::Field*> out;
    bool skipped = false;
    for (const auto& f : root.fields) {
      if (!skipped && f.key == key) {
        skipped = true;
        continue;
      }
      out.push_back(&f);
    }
    return out;
  };
  auto was = others(old->value);
  auto is = others(now->value);
  if (old->value.name != now->value.name) broken("the struct's name changed", before, after);
  if (old->implicit_some != now->implicit_some) broken("the header changed", before, after);
  if (was.size() != is.size()) broken("a field came or went", before, after);
  for (size_t i = 0; i < was.size(); i++) {
    if (was[i]->key != is[i]->key || !ron::same_value(was[i]->value, is[i]->value)) {
      broken("another field changed", before, after);
    }
  }
}

// The keys of the text's first bracket level (each name followed by `:`,
// as an edit's own scan finds its key), counted. A token that does not lex
// ends the walk, as it ends the scan.
inline std::map<std::string, int> first_level_keys(std::string_view text) {
  std::map<std::string, int> keys;
  ron::Lexer lexer(text);
  int depth = 0;
  while (true) {
    auto t = lexer.next();
    if (!t || t->kind == ron::Token::Kind::End) return keys;
    if (t->is('(') || t->is('[') || t->is('{')) {
      depth++;
    } else if (t->is(')') || t->is(']') || t->is('}')) {
      if (depth > 0) depth--;
    } else if (depth == 1 && t->kind == ron::Token::Kind::Ident) {
      ron::Lexer after = lexer;
      auto colon = after.next();
      if (colon && colon->is(':')) keys[t->text]++;
    }
  }
}

// An edit of the field `key` keeps every other key of the settings struct,
// also where the old text is not valid notation and the read-back cannot
// compare the two: the old value must never take the next field with it.
inline void check_other_keys_kept(std::string_view before, std::string_view after, std::string_view key) {
  auto now = first_level_keys(after);
  for (const auto& [name, count] : first_level_keys(before)) {
    if (name != key && now[name] < count) broken("another field's key went", before, after);
  }
}

}  // namespace mv::fuzz
