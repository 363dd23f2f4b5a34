// A game's mods folder and its installed mods, and the mods lock: whether a
// game's mods may change now.
//
// The mods folder holds one folder per mod, named by its id, with its
// `mod.ron`. Names beginning with `.` are the launcher's own work folders and
// never mods. Nothing here changes anything on disk or caches anything: every
// call reads the settings file, the folder and the manifests anew.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "formats/engine_settings.h"
#include "formats/mod_manifest.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

// Below the roaming data folder when the settings name no mods folder.
inline constexpr std::string_view kDefaultModsDir = "halvory-remaster/mods";

// The mods folder of the install, from the `mods_dir` setting of its engine
// settings file (read as `read_mod_settings` reads it, whose error ends this):
// - `~/rest` with a known profile folder: the profile folder joined with rest;
// - any other setting: joined to the install folder (an absolute one stands
//   for itself);
// - no setting: `halvory-remaster/mods` below the roaming data folder, or
//   below the temporary folder when there is none.
// The folder is neither created nor tested.
Result<std::filesystem::path> mods_dir(const std::filesystem::path& install_dir, const Folders& folders);
// The same from a mod section already read (under the settings lock, say).
std::filesystem::path mods_dir(const std::filesystem::path& install_dir, const ModSettings& settings,
                               const Folders& folders);

// One folder of a mods folder: its name, and its manifest or the whole chain
// of the error that reading it gave.
struct InstalledMod {
  std::string name;
  std::expected<Manifest, std::string> manifest;
};

// The mod folders of `dir` sorted by name (UTF-8 bytes). Skipped: entries
// that cannot be read, that are not folders (links are followed: a link to
// a folder counts, a broken one does not), whose name is not valid UTF-8 or
// begins with `.`. A folder that cannot be listed gives an empty list.
std::vector<InstalledMod> installed_mods(const std::filesystem::path& dir);

// The readable manifests of `mods`, in their order.
std::vector<Manifest> readable_manifests(std::span<const InstalledMod> mods);

// The first manifest whose id equals `id` byte for byte.
const Manifest* find_manifest(std::span<const Manifest> manifests, std::string_view id);

// Refuses to let a job replace `target`, a mod's folder, when that could lose
// the player's own files: the mods folder is whatever the settings name (a
// home folder among them), so what stands at a mod's name need not be a mod.
// Passes when nothing is at `target`, when it is a link (it goes as itself,
// its target stays), and when it holds an entry `mod.ron` of any kind,
// readable or not, so that a broken mod can still be replaced. Else "{target}
// is not a mod (it holds no mod.ron) and is left as it is; move it out of the
// mods folder first".
Status refuse_replacing_non_mod(const std::filesystem::path& target);

// Why the mods of game `index` may not change now, checked in this order:
// not installed, "Install the game to add mods to it"; being played, "Close
// the game to change its mods"; any other job, "Wait until the launcher is
// done with the game". None when they may change. The caller holds the
// Launcher lock.
std::optional<std::string> mods_lock_reason(const std::vector<Game>& games, size_t index);

// The install folder of game `index` when the mods lock lets its mods
// change, or an error whose whole text is the lock reason.
Result<std::filesystem::path> unlocked_install_dir(const std::vector<Game>& games, size_t index);

}  // namespace mv
