#include "commands/setup.h"

#include <mutex>

#include "commands/start_refresh.h"
#include "core/catalogue.h"
#include "core/refresh.h"
#include "formats/settings_file.h"
#include "mods/mod_removal.h"
#include "mods/mods_folder.h"
#include "support/threads.h"

namespace mv {
namespace fs = std::filesystem;

fs::path choose_default_library_dir(const fs::path& local_data, const SetupSystem& system) {
  // APPIMAGE names the file the player actually keeps; the executable itself
  // then runs from a read-only mount, so its folder is not tried.
  // A relative folder would follow the working directory, so only an
  // absolute one counts.
  std::optional<fs::path> home;
  if (auto appimage = system.env("APPIMAGE")) {
    home = fs::path(*appimage).parent_path();
  } else if (auto exe = system.executable()) {
    home = exe->parent_path();
  }
  if (home && home->is_absolute() && can_write_dir(*home)) return *home / "games";
  return local_data / "games";
}

Result<Launcher> build_launcher(const Folders& folders, std::optional<std::string> play, const SetupSystem& system) {
  if (folders.config.empty()) return fail("the configuration folder is not known");
  if (folders.local_data.empty()) return fail("the local data folder is not known");
  Launcher launcher;
  launcher.settings_path = folders.config / "settings.json";
  launcher.games = builtin_catalogue();
  launcher.settings = read_settings(launcher.settings_path);
  launcher.default_library_dir = choose_default_library_dir(folders.local_data, system);
  launcher.registry = RegistryChecking{};
  launcher.play_pending = play.has_value();
  launcher.play = std::move(play);
  launcher.quit_after_game = false;
  DiscPlaces places = disc_places(folders);
  for (size_t index = 0; index < launcher.games.size(); index++) refresh_game(launcher, index, places);
  return launcher;
}

namespace {

// Mod folders a removal set aside and an earlier run did not finish deleting.
// Found and deleted on a thread of their own: a leftover of thousands of
// files must not hold up the window.
void remove_leftovers_later(const App& app, const Launcher& launcher) {
  std::vector<fs::path> installs;
  for (const Game& game : launcher.games) {
    if (game.installed) installs.push_back(game.installed->dir);
  }
  if (installs.empty()) return;
  (void)spawn_detached([app, installs = std::move(installs)] {
    for (const fs::path& install : installs) {
      if (auto mods = mods_dir(install, app->folders())) remove_set_aside_leftovers(*mods);
    }
  });
}

}  // namespace

Status setup(const App& app, std::optional<std::string> play, const SetupSystem& system) {
  auto launcher = build_launcher(app->folders(), std::move(play), system);
  if (!launcher) return fail(launcher.error());
  remove_leftovers_later(app, *launcher);
  {
    SharedLauncher& shared = app->shared();
    std::lock_guard lock(shared.mutex);
    shared.launcher = std::move(*launcher);
  }
  if (system.start_background) {
    system.start_background(app);
  } else {
    start_refresh(app);
  }
  if (system.start_gamepad) system.start_gamepad(app);
  return {};
}

}  // namespace mv
