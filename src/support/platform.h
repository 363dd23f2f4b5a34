// The one place that knows which platform this build is for.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// The key of this build in release manifests and install records.
inline constexpr std::string_view platform_key() { return "linux"; }
// An executable's file name from its base name (no extension on Linux).
inline std::string exe_name(std::string_view base) { return std::string(base); }

}  // namespace mv
