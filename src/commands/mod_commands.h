// The mods commands. Removing an installed mod and turning a mod on or off
// act at once, under the Launcher lock: each checks the mods lock first,
// answers null after sending one `mods-changed` with the game's id, and sends
// nothing when it refuses (no toast, no game-changed). The views read only;
// the installs record a job and answer once its worker has started.
#pragma once

#include <string>
#include <vector>

#include "commands/answer.h"
#include "core/app.h"

namespace mv {

// Turns the mod `mod_id` off and takes its folder out of the game's mods
// folder (renamed to a hidden name there, mods/mod_removal.h), then answers;
// the folder's files are deleted afterwards on a thread of their own, without
// the lock. An id that breaks the mod-id rule is refused before any path is
// built from it: `invalid mod id "…"`; a missing folder is refused before
// anything changes.
Answer uninstall_mod_command(const App& app, const std::string& id, const std::string& mod_id);

// Turns the mod `mod_id` on (with its installed dependencies, in dependency
// order) or off. Any folder name the mods view lists may be switched, so the
// mod-id rule is not applied; but an id that could not be a folder name (empty,
// `.`, `..`, or holding a separator, NUL or a control character) is refused
// as `invalid mod id "…"` before the settings file is touched.
Answer set_mod_enabled_command(const App& app, const std::string& id, const std::string& mod_id, bool enabled);

// The game's mods view (mods/mods_view.h).
Answer game_mods_command(const App& app, const std::string& id);

// The repository's offer for every game. Never refused.
Answer repository_mods_command(const App& app);

// Installs the repository mods `mod_ids` (in that order); with `take`, the
// recommended set: those already installed at the offered version are only
// turned on, at once (mods/repository_install.h).
Answer install_mods_command(const App& app, const std::string& id, const std::vector<std::string>& mod_ids,
                            bool take);

// Installs the mod in the archive at `path` (mods/mod_file_install.h).
Answer install_mod_file_command(const App& app, const std::string& id, const std::string& path);

// Shows the game's mods folder, creating it when missing; does nothing for a
// game that is not installed. Works whatever the mods lock says.
Answer open_mods_folder_command(const App& app, const std::string& id);

}  // namespace mv
