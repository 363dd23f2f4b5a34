// Re-reading a game's install state from disk.
#pragma once

#include <cstddef>

#include "core/model.h"

namespace mv {

// Re-reads the game's install record from the folder recorded in the
// settings' `installs` and, for an installed game, its disc image. Runs
// inside the caller's hold of the Launcher lock (or on the not yet shared
// Launcher during setup).
void refresh_game(Launcher& launcher, size_t index);

}  // namespace mv
