/*
 * Converts package kinds to and from their manifest names, finds this platform's build of a kind,
 * and reads builds and kinds from JSON values. Every conversion uses the enum's value as an index
 * into one name table.
 */
#include "formats/release_types.h"

#include <array>

#include "support/platform.h"

namespace mv {
namespace {
// Each kind's name sits at the index of its enum value, so this order must follow PackageKind's.
constexpr std::array<std::string_view, 2> kKindNames = {"game", "materials"};
}

std::string_view package_kind_name(PackageKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

Result<PackageKind> package_kind_from_name(std::string_view name) {
  for (size_t k = 0; k < kKindNames.size(); k++) {
    if (kKindNames[k] == name) return static_cast<PackageKind>(k);
  }
  return fail(Error(json::unknown_variant_message(name, kKindNames)));
}

const Build* platform_build(const Builds& builds, PackageKind kind) {
  // A missing platform or kind yields nullptr rather than an error.
  auto platform = builds.find(std::string(platform_key()));
  if (platform == builds.end()) return nullptr;
  auto build = platform->second.find(kind);
  if (build == platform->second.end()) return nullptr;
  return &build->second;
}

json::Read<Build> read_build(const json::Value& v) {
  static constexpr json::FieldRule<Build> kRules[] = {
      {"file", json::set<&Build::file>},
      {"size", json::set<&Build::size>},
      {"sha256", json::set<&Build::sha256>},
  };
  return json::read_record(v, "Build", kRules);
}

json::Read<PackageKind> read_package_kind(const json::Value& v) {
  // The index found in the table becomes the kind: "materials" is index 1, which is
  // PackageKind::Materials.
  auto index = json::read_unit_variant(v, kKindNames, "PackageKind");
  if (!index) return std::unexpected(index.error());
  return static_cast<PackageKind>(*index);
}

}  // namespace mv
