// Re-reading a game's install state and disc image from disk.
#pragma once

#include <cstddef>

#include "core/disc_search.h"
#include "core/model.h"

namespace mv {

// Re-reads the game's install record from the folder recorded in the
// settings' `installs` and, for an installed game, its disc image: the path
// the engine's settings file names when it exists, else an .iso in the
// install folder, else the first match under the search roots of `places`,
// which is then written into the engine's settings file. Never fails: every
// error leaves the fact unset. Sends no event. Runs inside the caller's hold
// of the Launcher lock (or on the not yet shared Launcher during setup).
void refresh_game(Launcher& launcher, size_t index, const DiscPlaces& places);

}  // namespace mv
