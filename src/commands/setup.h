// The start of the launcher: builds the one Launcher state from the catalogue,
// settings.json and the disk, registers it, and starts the background refresh.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/gamepad.h"
#include "support/error.h"
#include "support/folders.h"

namespace mv {

// What setup asks of the operating system, so tests can stand in for it.
struct SetupSystem {
  EnvLookup env = process_env;
  std::function<Result<std::filesystem::path>()> executable = executable_path;
  // Starts the mods-repository fetch and the release checks; runs once the
  // Launcher is registered.
  std::function<void(const App&)> start_background;
  // Starts the gamepad thread; runs after the background refresh.
  std::function<void(const App&)> start_gamepad = start_gamepad_thread;
};

// The folder new installs go to unless the player chose one: "games" beside
// the executable, or beside the file `APPIMAGE` names, when that folder takes
// a new file; else "games" in the local data folder. Neither folder is created.
std::filesystem::path choose_default_library_dir(const std::filesystem::path& local_data, const SetupSystem& system);

// The Launcher as setup assembles it, before it is shared: the catalogue, the
// settings read from the config folder (defaults on any fault), the default
// library folder, the play request, and each game refreshed from disk.
Result<Launcher> build_launcher(const Folders& folders, std::optional<std::string> play, const SetupSystem& system);

// The setup hook: builds the Launcher, registers it in `app`, then starts the
// background refresh (SetupSystem::start_background, or the real refresh when
// that is empty) and the gamepad thread. A thread of its own deletes the mod
// folders that an earlier run set aside and did not finish deleting
// (mods/mod_removal.h). Fails only when the per-user folders
// are unknown.
Status setup(const App& app, std::optional<std::string> play, const SetupSystem& system = {});

}  // namespace mv
