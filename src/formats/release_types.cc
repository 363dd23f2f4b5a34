#include "formats/release_types.h"

#include <array>

#include "support/platform.h"

namespace mv {
namespace {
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
  auto platform = builds.find(std::string(platform_key()));
  if (platform == builds.end()) return nullptr;
  auto build = platform->second.find(kind);
  if (build == platform->second.end()) return nullptr;
  return &build->second;
}

json::Read<Build> read_build(const json::Value& v) {
  static constexpr json::Field kFields[] = {{"file"}, {"size"}, {"sha256"}};
  Build b;
  auto r = json::read_struct(v, "Build", kFields, [&](size_t field, const json::Value& value) -> json::Read<void> {
    switch (field) {
      case 0: {
        auto s = json::read_string(value);
        if (!s) return std::unexpected(s.error());
        b.file = std::move(*s);
        return {};
      }
      case 1: {
        auto n = json::read_u64(value);
        if (!n) return std::unexpected(n.error());
        b.size = *n;
        return {};
      }
      default: {
        auto s = json::read_string(value);
        if (!s) return std::unexpected(s.error());
        b.sha256 = std::move(*s);
        return {};
      }
    }
  });
  if (!r) return std::unexpected(r.error());
  return b;
}

json::Read<PackageKind> read_package_kind(const json::Value& v) {
  auto index = json::read_unit_variant(v, kKindNames, "PackageKind");
  if (!index) return std::unexpected(index.error());
  return static_cast<PackageKind>(*index);
}

}  // namespace mv
