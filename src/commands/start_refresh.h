// The background refresh: the mods repository and every game's release check.
#pragma once

#include "core/app.h"
#include "mods/registry.h"

namespace mv {

// Sets the mods repository and every game with an engine back to checking
// (emitting game-changed for each), then starts the mods-repository thread
// and one release-check thread per game. Takes the Launcher lock itself.
void start_refresh(const App& app);
// The same with the mods repository at `urls` (tests point it at 127.0.0.1).
void start_refresh(const App& app, const RepositoryUrls& urls);

}  // namespace mv
