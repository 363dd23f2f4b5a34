// The games the launcher knows, built into the program.
#pragma once

#include <string_view>
#include <vector>

#include "core/model.h"

namespace mv {

// The changelog shipped with the program; the patch notes until a release
// check brings fresh ones.
std::string_view embedded_changelog();

// The catalogue with every game's dynamic fields at their start values.
std::vector<Game> builtin_catalogue();

}  // namespace mv
