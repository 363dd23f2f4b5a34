// Re-reading a game's install state and disc image from disk, and writing a
// found disc image into the engine's settings file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/app.h"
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
// under it; refresh_game_unlocked does the same work outside the lock.
void refresh_game(Launcher& launcher, size_t index, const DiscPlaces& places);

// A game's facts on disk, as one refresh reads them.
struct DiskFacts {
  std::optional<Installed> installed;
  std::optional<std::filesystem::path> disc_image;
};

// The file work of refresh_game for a game whose settings name
// `install_dir` as its install folder (none: not installed), the write-back
// of a found disc image included. Touches no shared state, so it runs
// without the Launcher lock.
DiskFacts read_disk_facts(const std::optional<std::filesystem::path>& install_dir, const DiscPlaces& places);

// refresh_game with its file work outside the Launcher lock, for the threads
// that end a job or watch a game: locks to see where the game is installed,
// reads without the lock, then locks again to store the facts and runs
// `then` in that same hold (clearing the job and telling the page, say), so
// nobody sees the job gone before the facts it left are in. Facts are
// dropped when a refresh of the game that started later stored its own
// first; when the install folder changed meanwhile they are read again.
// Called without the lock.
void refresh_game_unlocked(AppHandle& app, size_t index, const std::function<void(Launcher&)>& then);

}  // namespace mv
