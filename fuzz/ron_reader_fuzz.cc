// The object-notation reader on any text: it either reads or refuses, never
// crashes, reads out of bounds or recurses without limit; the lexer walks
// every text to its end or to an error; the mod-section, manifest and
// disc-path readers take any text.
#include "formats/mod_manifest.h"
#include "fuzz_input.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = mv::fuzz::as_text(data, size);
  auto doc = mv::ron::parse(text);
  if (doc && !mv::is_valid_utf8(text)) mv::fuzz::broken("a text that is not UTF-8 was read", text, "");
  mv::ron::Lexer lexer(text);
  size_t last = 0;
  while (true) {
    auto t = lexer.next();
    if (!t || t->kind == mv::ron::Token::Kind::End) break;
    if (t->begin < last || t->end <= t->begin || t->end > text.size()) mv::fuzz::broken("a token out of place", text, "");
    last = t->end;
  }
  auto settings = mv::deserialize_mod_settings(text);
  if (settings && !doc) mv::fuzz::broken("settings read from a text the reader refuses", text, "");
  (void)mv::read_iso_path(text);
  auto manifest = mv::parse_manifest(text);
  if (manifest && !doc) mv::fuzz::broken("a manifest read from a text the reader refuses", text, "");
  if (manifest) (void)mv::check_mod_id(manifest->id);
  if (doc) (void)mv::ron::same_value(doc->value, doc->value);
  return 0;
}
