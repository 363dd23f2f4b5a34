// Puts an unpacked mod into a game's mods folder.
//
// The mod is the folder nearest to the staging root that holds a `mod.ron`
// file. It lands in the mods folder under its manifest's id, replacing an
// installed mod of that id so that no half-copied folder ever carries the
// mod's name: the new copy waits as `.install-{id}`, the old one steps aside
// as `.remove-{id}`, two renames swap them, and the old one is removed. A new
// mod is turned on; a replaced one keeps its on/off state. The texture pack
// `hd-textures` keeps its installed `textures` when the new copy has none.
//
// Runs on a worker thread without the Launcher lock; the worker's job keeps
// the game busy, so no other mods command of the game runs meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "formats/mod_manifest.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

// The folder below `staging_root` (the root included) that holds the mod:
// breadth first, level by level, each folder's sub-folders taken in name
// order; the first folder of a level with a regular file `mod.ron` wins. The
// walk never follows a link, so it never leaves the staging folder; a folder
// named `mod.ron` or a link named so does not count. None found:
// "the archive holds no mod.ron: it is not a mod".
Result<std::filesystem::path> find_mod_folder(const std::filesystem::path& staging_root);

// Installs the mod found below `staging_root` into the install's mods folder
// and returns its manifest. With `expected_id`, a mod of another id fails
// with "the archive holds the mod {id}, not {expected}" before anything is
// written. `archive`, when given, is the file the player chose: one that lies
// (links resolved) in the mod's folder or its `.install-`/`.remove-` work
// folders is refused, as refuse_source_in says, before anything is removed.
// What stands at the mod's name in the mods folder is replaced only when it
// is a mod or a link (refuse_replacing_non_mod); anything else is refused
// before anything changes.
// The caller removes the staging root afterwards; whatever was not moved
// stays there.
Result<Manifest> install_mod_dir(const std::filesystem::path& install_dir, const Folders& folders,
                                 const std::filesystem::path& staging_root,
                                 const std::optional<std::string>& expected_id,
                                 const std::filesystem::path& archive = {});
// The same into the install's mods folder `mods`, found once by the caller
// (mods_dir) for a job that installs several mods.
Result<Manifest> install_mod_into(const std::filesystem::path& mods, const std::filesystem::path& install_dir,
                                  const Folders& folders, const std::filesystem::path& staging_root,
                                  const std::optional<std::string>& expected_id,
                                  const std::filesystem::path& archive = {});

}  // namespace mv
