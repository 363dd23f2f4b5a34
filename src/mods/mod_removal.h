// Removing an installed mod without making anyone wait for its files.
//
// The mod's folder is renamed, within the mods folder, to a hidden name of
// its own: a name that begins with `.` is never listed as a mod, so the mod
// is gone from every view at once, and a rename costs the same for two files
// or twenty thousand. The renamed folder is then deleted on a thread of its
// own, holding no lock of the launcher's. A deletion cut short (the launcher
// ended first) leaves the hidden folder behind; the next start removes it.
//
// A live deletion and a leftover are told apart by an exclusive flock(2) on
// the folder itself: the removal takes it before the rename, and the
// deleting thread holds it until the folder is gone, so it ends with the
// deletion or with the process. Not by the process id in the name: in a pid
// namespace (a sandbox, a container) the launcher has the same id at every
// start.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.h"
#include "support/unique_fd.h"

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

// A mod's folder set aside, and the deletion's lock on it. A link or a file
// set aside has no lock: its deletion is a single unlink.
struct SetAside {
  std::filesystem::path path;
  UniqueFd lock;
};

// Locks the mod folder `mods / id` and renames it to a set-aside name no
// other entry has, in the same folder. The id must have passed check_mod_id.
// Fails with "cannot delete {path}: " and the system's text, or "another
// launcher is deleting it", changing nothing.
Result<SetAside> set_mod_aside(const std::filesystem::path& mods, std::string_view id);

// Deletes a set-aside folder on a detached thread, which lets go of the lock
// once the folder is gone. Its errors are dropped: whatever stays is removed
// at the next start, as is the whole folder when no thread can be started.
void delete_set_aside(SetAside set_aside);

// Deletes every set-aside folder in `mods` whose lock it can take: nobody is
// deleting it any more. Those whose deletion is live are left to it. Errors
// are dropped; a folder that cannot be listed is left alone.
void remove_set_aside_leftovers(const std::filesystem::path& mods);

}  // namespace mv
