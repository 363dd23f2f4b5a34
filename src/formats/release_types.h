// The downloadable archives of a release and the package kinds they hold.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/error.h"
#include "support/json_reader.h"

namespace mv {

enum class PackageKind { Game, Materials };  // ordered as in the manifest

std::string_view package_kind_name(PackageKind kind);
// "game" or "materials"; anything else is
// "unknown variant `x`, expected `game` or `materials`".
Result<PackageKind> package_kind_from_name(std::string_view name);

struct Build {
  std::string file;    // archive file name, also the last segment of its address
  uint64_t size = 0;   // bytes
  std::string sha256;  // lower-case hex as published
  bool operator==(const Build&) const = default;
};

// Platform key -> package kind -> build, both ordered by key.
using Builds = std::map<std::string, std::map<PackageKind, Build>>;

// The build of this platform and `kind`, or nullptr.
const Build* platform_build(const Builds& builds, PackageKind kind);

// Readers shared by the release manifest and the install record.
json::Read<Build> read_build(const json::Value& v);
json::Read<PackageKind> read_package_kind(const json::Value& v);

}  // namespace mv
