// The disc-path edit on any settings text: when it succeeds, the result
// reads back with `iso_path` naming the image, every other field of the
// struct as it was, and a line feed at its end, and the refresh's line
// reader gives back the image written. Whether or not the old text was
// valid notation, every other key of the struct is still there.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::vector<std::string> kPaths = {"/d.iso", "/g/back\\slash \"quoted\".iso", "/g/\xc3\xa9 disc.iso"};
  const std::string& path = kPaths[data[0] % kPaths.size()];
  std::string_view text = mv::fuzz::as_text(data + 1, size - 1);
  if (!mv::is_valid_utf8(text)) return 0;
  auto edited = mv::edit_iso_path(text, path, "settings.ron");
  if (!edited) return 0;
  auto back = mv::ron::parse(*edited);
  if (!back || !mv::deserialize_mod_settings(*edited)) mv::fuzz::broken("the result does not read back", text, *edited);
  const mv::ron::Value* field = nullptr;
  for (const auto& f : back->value.fields) {
    if (f.key == "iso_path") {
      field = &f.value;
      break;
    }
  }
  auto written = field ? mv::ron::read_optional_string(*field, back->implicit_some) : mv::fail("none");
  if (!written || *written != path) mv::fuzz::broken("the field does not name the image", text, *edited);
  if (mv::read_iso_path(*edited) != path) mv::fuzz::broken("the line reader gives another disc", text, *edited);
  if (!edited->ends_with('\n')) mv::fuzz::broken("the result does not end in a line feed", text, *edited);
  mv::fuzz::check_only_field_changed(text, *edited, "iso_path");
  mv::fuzz::check_other_keys_kept(text, *edited, "iso_path");
  return 0;
}
