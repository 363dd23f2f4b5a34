// The games the launcher knows, built into the program.
#pragma once

#include <vector>

#include "core/model.h"

namespace mv {

// The catalogue with every game's dynamic fields at their start values.
std::vector<Game> builtin_catalogue();

}  // namespace mv
