// The commands of the settings panel and the page's start: the launcher
// settings, the library folder, what happens when a game starts, the game
// named on the command line, and the Steam commands this build lacks.
#pragma once

#include <optional>
#include <string>

#include "commands/answer.h"
#include "core/app.h"
#include "formats/settings_file.h"

namespace mv {

// The settings view.
Answer settings_command(const App& app);
// Chooses the library folder; null (or the default folder itself) goes back
// to the default. A custom folder must be absolute; it is created and
// write-tested before it is stored and saved. Every game's view is sent.
Answer set_library_dir_command(const App& app, const std::optional<std::string>& path);
// Stores and saves what the launcher does when a game starts.
Answer set_on_launch_command(const App& app, OnLaunch on_launch);
// Creates the library folder when missing and shows it in the file manager.
Answer open_library_command(const App& app);
// {"game": the --play id or null, "gamingMode": false}.
Answer startup_command(const App& app);
// Null: this build has no Steam integration.
Answer steam_status_command();
// Always refused in this build.
Answer add_to_steam_command();

// True when two paths name the same folder component by component, so a
// trailing "/", repeated separators or "." parts do not matter; letter case does.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace mv
