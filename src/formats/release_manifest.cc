/*
 * Reads a release manifest in two passes. read_raw takes the top-level fields and keeps `builds`
 * only as a pointer into the parsed tree. Only a schema-2 document has that subtree converted into
 * Builds. convert_builds walks the platform map and then each package-kind map, taking the last
 * value of a repeated key. It requires each build's file to pass is_safe_name_part, as the version
 * must, because both become parts of a file name. Errors from the first pass are wrapped with the
 * url; conversion errors carry no place.
 */
#include "formats/release_manifest.h"

#include <map>

#include "support/json_reader.h"

namespace mv {
namespace {

using json::Read;
using json::ReadError;
using json::Value;

using json::error_of;

// `builds` points into the parsed root, so a Raw is only usable while that root is alive, as it is
// within read_release_manifest.
struct Raw {
  uint32_t schema = 0;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  const Value* builds = nullptr;  // null when the key is absent
};

// The version names the part file and the archive's address.
Read<std::string> read_version(const Value& v) {
  auto s = json::read_string(v);
  if (!s) return error_of(s);
  // For example, "1.2.0" passes, while "1.2/3" or ".." is refused here as an invalid value.
  if (!is_safe_name_part(*s)) return std::unexpected(json::invalid_value(v, "a version usable in a file name"));
  return s;
}

// The value itself, kept for a later conversion.
Read<const Value*> refer(const Value& v) { return &v; }

Read<Raw> read_raw(const Value& root) {
  static constexpr json::FieldRule<Raw> kRules[] = {
      {"schema", json::set<&Raw::schema>},
      {"version", json::set<&Raw::version, read_version>},
      {"date", json::set<&Raw::date>, false, true},
      {"notes", json::set<&Raw::notes>, false, true},
      {"builds", json::set<&Raw::builds, refer>, false, true},
  };
  return json::read_record(root, "Raw", kRules);
}

// An object's members by key, a repeated key keeping its last value.
std::map<std::string, const Value*> last_values(const Value& object) {
  // `out[m.key]` overwrites, so for {"a":1,"a":2} the key "a" maps to 2. The std::map also orders
  // the keys, so platforms are converted in key order, not document order.
  std::map<std::string, const Value*> out;
  for (const json::Member& m : object.members) out[m.key] = &m.value;
  return out;
}

Read<Builds> convert_builds(const Value& builds) {
  if (builds.kind != Value::Kind::Object) return std::unexpected(json::invalid_type(builds, "a map"));
  Builds out;
  for (const auto& [platform, kinds] : last_values(builds)) {
    if (kinds->kind != Value::Kind::Object) return std::unexpected(json::invalid_type(*kinds, "a map"));
    auto& by_kind = out[platform];
    for (const auto& [name, value] : last_values(*kinds)) {
      auto kind = package_kind_from_name(name);
      // An unknown kind name fails with package_kind_from_name's message and an empty place.
      if (!kind) return std::unexpected(ReadError{kind.error().message(), {}, false});
      auto build = read_build(*value);
      if (!build) return error_of(build);
      if (!is_safe_name_part(build->file)) {
        // The file names the part file and ends the archive's address.
        Value file;
        file.kind = Value::Kind::String;
        file.string = build->file;
        return std::unexpected(json::invalid_value(file, "a plain file name"));
      }
      by_kind[*kind] = std::move(*build);
    }
  }
  return out;
}

}  // namespace

bool is_safe_name_part(std::string_view name) {
  // Refuses an empty name, "." and "..", any slash or backslash, control bytes below 0x20, and
  // DEL. For example, "linux-x64.tar.gz" passes and "a/b" fails.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Result<ReleaseManifest> read_release_manifest(std::string_view text, std::string_view url) {
  auto root = json::parse(text);
  // A parse failure takes the same path as a field failure, so both are wrapped as "{url} is not a
  // release manifest".
  Read<Raw> raw = root ? read_raw(*root) : error_of(root);
  if (!raw) return fail(json::to_error(raw.error()).wrap(fmt::format("{} is not a release manifest", url)));
  ReleaseManifest manifest;
  manifest.version = std::move(raw->version);
  manifest.date = std::move(raw->date);
  manifest.notes = std::move(raw->notes);
  // For any schema other than 2, `builds` is never converted, so even a malformed value there goes
  // unchecked.
  if (raw->schema != 2) return manifest;
  // A missing `builds` key is not skipped: it goes through convert_builds as a default-constructed
  // Value.
  Value null_value;
  auto builds = convert_builds(raw->builds != nullptr ? *raw->builds : null_value);
  // Conversion errors get neither the url wrap nor a place.
  if (!builds) return fail(json::to_error_without_place(builds.error()));
  manifest.builds = std::move(*builds);
  return manifest;
}

}  // namespace mv
