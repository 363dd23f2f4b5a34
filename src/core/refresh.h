// Re-reading a game's install state and disc image from disk, and writing a
// found disc image into the engine's settings file.
#pragma once

#include <cstddef>

#include "core/disc_search.h"
#include "core/model.h"

namespace mv {

// Re-reads the game's install record from the folder recorded in the
// settings' `installs` and, for an installed game, its disc image: the path
// the engine's settings file names when it exists, else an .iso in the
// install folder, else the first match under the search roots of `places`.
// Not only a read: a match under the search roots is written into the
// engine's settings file (set_iso_path), and kept only when that write
// succeeds. Never fails: every error leaves the fact unset. Sends no event.
// Runs inside the caller's hold of the Launcher lock (or on the not yet
// shared Launcher during setup), searching folders and writing the file
// under it.
void refresh_game(Launcher& launcher, size_t index, const DiscPlaces& places);

}  // namespace mv
