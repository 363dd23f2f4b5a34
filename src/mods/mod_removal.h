// Removing an installed mod without making anyone wait for its files.
//
// The mod's folder is renamed, within the mods folder, to a hidden name of
// its own: a name that begins with `.` is never listed as a mod, so the mod
// is gone from every view at once, and a rename costs the same for two files
// or twenty thousand. The renamed folder is then deleted on a thread of its
// own, holding no lock. A deletion cut short (the launcher ended first)
// leaves the hidden folder behind; the next start removes it.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.h"

namespace mv {

// What every set-aside folder's name begins with:
// `.uninstalled-<process id>-<n>-<mod id>`. Not the `.install-` and
// `.remove-` names of a mod install, whose leftovers mean something else.
inline constexpr std::string_view kSetAsidePrefix = ".uninstalled-";

// Whether `name` is a folder name that set_mod_aside gives.
bool is_set_aside_name(std::string_view name);

// Checks that the mod folder `mods / id` exists (a link counts as itself).
// Fails with "cannot delete {path}: " and the system's text.
Status check_mod_folder(const std::filesystem::path& mods, std::string_view id);

// Renames `mods / id` to a set-aside name no other entry has, in the same
// folder, and gives the new path. The id must have passed check_mod_id.
// Fails with "cannot delete {path}: " and the system's text, changing
// nothing.
Result<std::filesystem::path> set_mod_aside(const std::filesystem::path& mods, std::string_view id);

// Deletes a set-aside folder on a detached thread. Its errors are dropped:
// whatever stays is removed at the next start, as is the whole folder when
// no thread can be started.
void delete_set_aside(std::filesystem::path set_aside);

// Deletes the set-aside folders in `mods` that another process left behind
// (those of this process are being deleted by their own threads). Errors are
// dropped; a folder that cannot be listed is left alone.
void remove_set_aside_leftovers(const std::filesystem::path& mods);

}  // namespace mv
