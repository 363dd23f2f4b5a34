#include "formats/mods_index.h"

#include "formats/release_manifest.h"
#include "support/json_reader.h"

namespace mv {
namespace {

using json::Read;
using json::ReadError;
using json::Value;

using json::error_of;

// A string that becomes part of a file or folder name.
Read<std::string> read_name_part(const Value& v) {
  auto s = json::read_string(v);
  if (!s) return error_of(s);
  if (!is_safe_name_part(*s)) return std::unexpected(json::invalid_value(v, "a plain file name"));
  return s;
}

Read<RegistryMod> read_registry_mod(const Value& v) {
  static constexpr json::FieldRule<RegistryMod> kRules[] = {
      {"game", json::set<&RegistryMod::game>},
      {"id", json::set<&RegistryMod::id, read_name_part>},
      {"name", json::set<&RegistryMod::name>},
      {"description", json::set<&RegistryMod::description>},
      {"homepage", json::set<&RegistryMod::homepage>, false},
      {"author", json::set<&RegistryMod::author>},
      {"version", json::set<&RegistryMod::version, read_name_part>},
      {"date", json::set<&RegistryMod::date>, false},
      {"file", json::set<&RegistryMod::file, read_name_part>},
      {"size", json::set<&RegistryMod::size>},
      {"sha256", json::set<&RegistryMod::sha256>, false},
      {"url", json::set<&RegistryMod::url>},
  };
  return json::read_record(v, "RegistryMod", kRules);
}

Read<Recommended> read_recommended(const Value& v) {
  static constexpr json::FieldRule<Recommended> kRules[] = {
      {"game", json::set<&Recommended::game>},
      {"id", json::set<&Recommended::id>},
      {"reason", json::set<&Recommended::reason>, false, false},
  };
  return json::read_record(v, "Recommended", kRules);
}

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
