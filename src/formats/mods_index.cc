/*
 * Reads the mod repository's two JSON documents into structs. Each reader parses the text and then
 * reads the root as a record through a static table of field rules; a per-element reader handles
 * each list. read_mods_index keeps only the index's `mods` list, while read_recommendations
 * returns the whole document. Both parse errors and read errors are turned into an Error by
 * json::to_error.
 */
#include "formats/mods_index.h"

#include "support/json_reader.h"

namespace mv {
namespace {

using json::Read;
using json::ReadError;
using json::Value;

// `id`, `version` and `file` become parts of file names only when the mod is
// installed, which checks them then (mod_download_plan): one record that
// could not be is a failure of that mod, not of the whole index.
Read<RegistryMod> read_registry_mod(const Value& v) {
  // Only homepage, date and sha256, the std::optional members of RegistryMod, carry a false third
  // flag; every other entry uses the rule's defaults.
  static constexpr json::FieldRule<RegistryMod> kRules[] = {
      {"game", json::set<&RegistryMod::game>},
      {"id", json::set<&RegistryMod::id>},
      {"name", json::set<&RegistryMod::name>},
      {"description", json::set<&RegistryMod::description>},
      {"homepage", json::set<&RegistryMod::homepage>, false},
      {"author", json::set<&RegistryMod::author>},
      {"version", json::set<&RegistryMod::version>},
      {"date", json::set<&RegistryMod::date>, false},
      {"file", json::set<&RegistryMod::file>},
      {"size", json::set<&RegistryMod::size>},
      {"sha256", json::set<&RegistryMod::sha256>, false},
      {"url", json::set<&RegistryMod::url>},
  };
  return json::read_record(v, "RegistryMod", kRules);
}

Read<Recommended> read_recommended(const Value& v) {
  // `reason` carries two false flags. The optional fields of read_registry_mod carry only one, so
  // these rules are not read the same way.
  static constexpr json::FieldRule<Recommended> kRules[] = {
      {"game", json::set<&Recommended::game>},
      {"id", json::set<&Recommended::id>},
      {"reason", json::set<&Recommended::reason>, false, false},
  };
  return json::read_record(v, "Recommended", kRules);
}

// Index exists only so the root object can be read by the same record reader as the entries; only
// its `mods` leave this file.
struct Index {
  std::vector<RegistryMod> mods;
};

}  // namespace

Result<std::vector<RegistryMod>> read_mods_index(std::string_view text) {
  static constexpr json::FieldRule<Index> kRules[] = {
      {"mods", json::set<&Index::mods, json::read_sequence_of<RegistryMod, read_registry_mod>>},
  };
  auto root = json::parse(text);
  if (!root) return fail(json::to_error(root.error()));
  // A failure in any element of `mods` fails this call, so one bad entry fails the whole index.
  auto index = json::read_record(*root, "Index", kRules);
  if (!index) return fail(json::to_error(index.error()));
  return std::move(index->mods);
}

Result<Recommendations> read_recommendations(std::string_view text) {
  static constexpr json::FieldRule<Recommendations> kRules[] = {
      {"schema", json::set<&Recommendations::schema>},
      {"mods", json::set<&Recommendations::mods, json::read_sequence_of<Recommended, read_recommended>>},
  };
  auto root = json::parse(text);
  if (!root) return fail(json::to_error(root.error()));
  auto doc = json::read_record(*root, "Recommendations", kRules);
  if (!doc) return fail(json::to_error(doc.error()));
  return std::move(*doc);
}

}  // namespace mv
