// The two mods commands that act at once, under the Launcher lock: removing
// an installed mod and turning a mod on or off. Each checks the mods lock
// first, answers null after sending one `mods-changed` with the game's id,
// and sends nothing when it refuses (no toast, no game-changed).
#pragma once

#include <string>

#include "commands/answer.h"
#include "core/app.h"

namespace mv {

// Deletes the mod folder `mod_id` from the game's mods folder and turns the
// mod off. An id that breaks the mod-id rule is refused before any path is
// built from it: `invalid mod id "…"`.
Answer uninstall_mod_command(const App& app, const std::string& id, const std::string& mod_id);

// Turns the mod `mod_id` on (with its installed dependencies, in dependency
// order) or off. Any folder name the mods view lists may be switched, so the
// mod-id rule is not applied; but an id that could not be a folder name (empty,
// `.`, `..`, or holding a separator, NUL or a control character) is refused
// as `invalid mod id "…"` before the settings file is touched.
Answer set_mod_enabled_command(const App& app, const std::string& id, const std::string& mod_id, bool enabled);

}  // namespace mv
