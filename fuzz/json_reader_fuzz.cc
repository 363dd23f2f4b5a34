// The strict JSON reader and the record readers on any text: read or
// refused, never a crash or an out-of-bounds read.
#include <string>

#include "formats/install_record.h"
#include "formats/mods_index.h"
#include "formats/release_manifest.h"
#include "formats/settings_file.h"
#include "fuzz_input.h"
#include "support/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = mv::fuzz::as_text(data, size);
  auto doc = mv::json::parse(text);
  if (!doc) (void)mv::json::located(doc.error());
  (void)mv::parse_record(text);
  (void)mv::parse_settings(text);
  (void)mv::read_mods_index(text);
  (void)mv::read_recommendations(text);
  (void)mv::read_release_manifest(text, "https://files.example/manifest.json");
  if (doc && doc->kind == mv::json::Value::Kind::String) {
    auto again = mv::json::parse(mv::json::quote(doc->string));
    if (!again || again->string != doc->string) mv::fuzz::broken("a quoted string did not read back", text, "");
  }
  return 0;
}
