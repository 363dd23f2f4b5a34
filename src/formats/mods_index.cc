#include "formats/mods_index.h"

#include <functional>

#include "formats/release_manifest.h"
#include "support/json_reader.h"

namespace mv {
namespace {

using json::Read;
using json::ReadError;
using json::Value;

using json::pass;

Read<void> set_string(const Value& v, std::string& out) {
  auto s = json::read_string(v);
  if (!s) return pass(s);
  out = std::move(*s);
  return {};
}

Read<void> set_optional(const Value& v, std::optional<std::string>& out) {
  auto s = json::read_optional_string(v);
  if (!s) return pass(s);
  out = std::move(*s);
  return {};
}

// A string that becomes part of a file or folder name.
Read<void> set_name_part(const Value& v, std::string& out) {
  auto s = json::read_string(v);
  if (!s) return pass(s);
  if (!is_safe_name_part(*s)) return std::unexpected(json::invalid_value(v, "a plain file name"));
  out = std::move(*s);
  return {};
}

template <class T>
Read<std::vector<T>> read_sequence(const Value& v, const std::function<Read<T>(const Value&)>& read_item) {
  if (v.kind != Value::Kind::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    auto r = read_item(item);
    if (!r) return pass(r);
    out.push_back(std::move(*r));
  }
  return out;
}

Read<RegistryMod> read_registry_mod(const Value& v) {
  static constexpr json::Field kFields[] = {
      {"game"}, {"id"},   {"name"}, {"description"}, {"homepage", false}, {"author"},
      {"version"}, {"date", false}, {"file"}, {"size"}, {"sha256", false}, {"url"},
  };
  RegistryMod m;
  auto r = json::read_struct(v, "RegistryMod", kFields, [&](size_t field, const Value& value) -> Read<void> {
    switch (field) {
      case 0: return set_string(value, m.game);
      case 1: return set_name_part(value, m.id);
      case 2: return set_string(value, m.name);
      case 3: return set_string(value, m.description);
      case 4: return set_optional(value, m.homepage);
      case 5: return set_string(value, m.author);
      case 6: return set_name_part(value, m.version);
      case 7: return set_optional(value, m.date);
      case 8: return set_name_part(value, m.file);
      case 9: {
        auto n = json::read_u64(value);
        if (!n) return pass(n);
        m.size = *n;
        return {};
      }
      case 10: return set_optional(value, m.sha256);
      default: return set_string(value, m.url);
    }
  });
  if (!r) return pass(r);
  return m;
}

Read<Recommended> read_recommended(const Value& v) {
  static constexpr json::Field kFields[] = {{"game"}, {"id"}, {"reason", false, false}};
  Recommended rec;
  auto r = json::read_struct(v, "Recommended", kFields, [&](size_t field, const Value& value) -> Read<void> {
    switch (field) {
      case 0: return set_string(value, rec.game);
      case 1: return set_string(value, rec.id);
      default: return set_optional(value, rec.reason);
    }
  });
  if (!r) return pass(r);
  return rec;
}

}  // namespace

Result<std::vector<RegistryMod>> read_mods_index(std::string_view text) {
  static constexpr json::Field kFields[] = {{"mods"}};
  auto root = json::parse(text);
  if (!root) return fail(json::to_error(root.error()));
  std::vector<RegistryMod> mods;
  auto r = json::read_struct(*root, "Index", kFields, [&](size_t, const Value& value) -> Read<void> {
    auto list = read_sequence<RegistryMod>(value, read_registry_mod);
    if (!list) return pass(list);
    mods = std::move(*list);
    return {};
  });
  if (!r) return fail(json::to_error(r.error()));
  return mods;
}

Result<Recommendations> read_recommendations(std::string_view text) {
  static constexpr json::Field kFields[] = {{"schema"}, {"mods"}};
  auto root = json::parse(text);
  if (!root) return fail(json::to_error(root.error()));
  Recommendations doc;
  auto r = json::read_struct(*root, "Recommendations", kFields, [&](size_t field, const Value& value) -> Read<void> {
    if (field == 0) {
      auto n = json::read_u32(value);
      if (!n) return pass(n);
      doc.schema = *n;
      return {};
    }
    auto list = read_sequence<Recommended>(value, read_recommended);
    if (!list) return pass(list);
    doc.mods = std::move(*list);
    return {};
  });
  if (!r) return fail(json::to_error(r.error()));
  return doc;
}

}  // namespace mv
