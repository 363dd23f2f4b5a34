// The `mods` list edit on any settings text: when it succeeds, the result
// reads back with exactly the new list and every other field of the struct
// as it was; when it fails, nothing is produced.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::vector<std::string> kIds = {"hd-textures", "quote\"back\\slash", "e\xcc\x81", "tab\tid"};
  std::vector<std::string> ids(kIds.begin(), kIds.begin() + (data[0] % (kIds.size() + 1)));
  std::string_view text = mv::fuzz::as_text(data + 1, size - 1);
  if (!mv::is_valid_utf8(text)) return 0;  // the settings file is read as UTF-8 text first
  auto edited = mv::edit_mods_list(text, ids, "settings.ron");
  if (!edited) return 0;
  auto back = mv::deserialize_mod_settings(*edited);
  if (!back) mv::fuzz::broken("the result does not read back", text, *edited);
  if (back->mods != ids) mv::fuzz::broken("the result holds another list", text, *edited);
  mv::fuzz::check_only_field_changed(text, *edited, "mods");
  return 0;
}
